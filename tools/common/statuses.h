// The exit statuses of every command and tool, one table: its number, its
// name in our programs and its words.  ./run reads the words from here for
// `./run help` and each command's --help (status_help), ./run reduce for its
// own, and the programs below through status_help_text; README.md shows the
// table.  scripts/test-statuses.sh holds every --help and README.md against
// it.  Keep one entry a line, in this form: ./run reads it with sed.
#pragma once

#include <string>

#define VX_STATUSES(X)                                                                             \
    X(0, status_done, "done")                                                                      \
    X(1, status_failed, "the job failed, or found a difference")                                   \
    X(2, status_bad_input, "bad input")                                                            \
    X(3, status_crashed, "the plug-in crashed")                                                    \
    X(4, status_expect_failed, "an expect line did not hold")                                      \
    X(64, status_bad_usage, "a bad command line")                                                  \
    X(129, status_sighup, "stopped by SIGHUP")                                                     \
    X(130, status_sigint, "stopped by Ctrl-C or SIGINT")                                           \
    X(143, status_sigterm, "stopped by SIGTERM")

enum exit_status {
#define VX_STATUS_ENUM(code, name, words) name = code,
    VX_STATUSES(VX_STATUS_ENUM)
#undef VX_STATUS_ENUM
};

// The table's words for a status; empty for a number not in it.
inline const char *status_words(int code) {
#define VX_STATUS_WORDS(number, name, words)                                                       \
    if (code == number)                                                                            \
        return words;
    VX_STATUSES(VX_STATUS_WORDS)
#undef VX_STATUS_WORDS
    return "";
}

struct status_case {
    int code;
    const char *when; // this program's own cases of it, or null
};

// The "Exit status:" lines of a --help: each status a program ends with,
// the table's words, then in brackets the program's own cases of it; a
// line longer than 79 columns goes on, indented, on the next.
template <size_t count> std::string status_help_text(const status_case (&cases)[count]) {
    std::string text = "Exit status:\n";
    for (const status_case &c : cases) {
        std::string number = std::to_string(c.code);
        std::string line =
            "  " + number + std::string(number.size() < 4 ? 4 - number.size() : 1, ' ');
        std::string words = status_words(c.code);
        if (c.when)
            words += std::string(" (") + c.when + ")";
        size_t at = 0;
        while (at < words.size()) {
            size_t room = 79 - line.size(), end = words.size();
            if (end - at > room) {
                end = words.rfind(' ', at + room);
                if (end == std::string::npos || end <= at)
                    end = words.find(' ', at + room) == std::string::npos
                              ? words.size()
                              : words.find(' ', at + room);
            }
            text += line + words.substr(at, end - at) + "\n";
            at = end < words.size() ? end + 1 : end;
            line = "      ";
        }
    }
    return text;
}
