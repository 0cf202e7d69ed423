// The longest path the capture holds, without the system's headers.
#pragma once

// UTF-8 a path at most: 32767 characters, of up to three bytes each.
constexpr unsigned wide_path_size = 32768;
constexpr unsigned pathsize = 3 * wide_path_size;
