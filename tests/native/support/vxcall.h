// Calling any export with its arguments taken in order from a source, by
// the argument letters of valdorix_exports.h: what lets the fuzz target and
// the heap check call every export without naming each one.
//
// A source has get<T>(letter) for each argument type of valdorix.h: int
// ('i', 't'), float ('f'), HWND ('w'), const void * ('m'), void * ('b'),
// const vxpos * ('p') and const vxattr * ('a').  It allocates nothing.
#pragma once

#include <stddef.h>

#include <tuple>
#include <utility>

#include "valdorix.h"
#include "valdorix_exports.h"

namespace vxcall {

template <typename source, size_t... I, typename R, typename... A>
R call(std::index_sequence<I...>, R(XCALL *fn)(A...), const char *letters, source &from) {
    // The elements of a braced list are evaluated left to right, so the
    // source is read in argument order.
    std::tuple<A...> values{from.template get<A>(letters[I])...};
    return std::apply(fn, values);
}

template <typename source, typename R, typename... A>
R call(R(XCALL *fn)(A...), const char *letters, source &from) {
    return call(std::index_sequence_for<A...>{}, fn, letters, from);
}

} // namespace vxcall
