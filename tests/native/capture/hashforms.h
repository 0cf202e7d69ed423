// What the image hash's tests share: the forms this processor runs, and a
// hash as text for messages.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "image_hash.h"

namespace vxc {
namespace hashing {

inline std::vector<form> forms_here() {
    std::vector<form> here;
    for (form f : forms)
        if (runs_here(f))
            here.push_back(f);
    return here;
}

inline std::string hex(const uint64_t hash[2]) {
    char text[40];
    snprintf(text, sizeof text, "%016llx%016llx", (unsigned long long)hash[0],
             (unsigned long long)hash[1]);
    return text;
}

}  // namespace hashing
}  // namespace vxc
