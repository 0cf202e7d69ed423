// Holds valdorix.h and valdorix_exports.h together at compile time: every
// export of the list has a prototype with as many parameters as its
// argument letters, each one 32-bit word, and the result the list names.
// Include it, after valdorix.h, in one source of each program that loads
// or offers the interface; it emits no code.
#pragma once

#include <type_traits>

#include "valdorix.h"
#include "valdorix_exports.h"

namespace vxcheck {

template <typename T> struct signature;
template <typename R, typename... A> struct signature<R(XCALL *)(A...)> {
    using result = R;
    static constexpr int count = sizeof...(A);
    static constexpr bool words = ((sizeof(A) == 4) && ... && true);
};

constexpr int letters(const char *s) { return *s ? 1 + letters(s + 1) : 0; }

using void_t_ = void;
using int_t_ = int;
using uint_t_ = unsigned int;
using info_t_ = plugininfo *;

#define VXCHECK_ONE(ord, fn, res, kinds)                                                      \
    static_assert(signature<decltype(&::fn)>::count == letters(kinds),                        \
                  #fn ": the prototype and the export list differ in their arguments");       \
    static_assert(std::is_same<signature<decltype(&::fn)>::result, res##_t_>::value,          \
                  #fn ": the prototype and the export list differ in the result");            \
    static_assert(sizeof(void *) != 4 || signature<decltype(&::fn)>::words,                   \
                  #fn ": every argument is one 32-bit word");
VX_EXPORTS(VXCHECK_ONE)
#undef VXCHECK_ONE

} // namespace vxcheck
