// How a routine that may end a program's run came out: the record every program's routines return
// to their program's top level, which alone prints the message and turns the code into the exit
// code.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "base/console.h"
#include "base/messages.h"

// go_on: the run goes on. finished: nothing more to do; help: the usage line (when there are
// texts) and the help screen; fatal: the program's clean-up and the fatal message. Each program's
// header says what its top level does for each kind it uses.
enum class end_kind : uint8_t { go_on, finished, help, fatal };

// Empty (false) while the run goes on. Otherwise the run ends with `code`; `text` holds the three
// parts of its message, empty or null parts printing nothing. The archiver and the extractor keep
// copies of their texts (Text std::string: a text may be made for the message); the self-extractor,
// whose build carries no standard strings, keeps pointers to texts that live to the end of the run
// (Text const char *).
template <class Code, class Text = std::string>
struct run_end_of {
    end_kind kind = end_kind::go_on;
    Code code{};
    Text text[3] = {Text(), Text(), Text()};
    explicit operator bool() const { return kind != end_kind::go_on; }
    // Part i of the message as the printing routines take it: null when empty.
    const char *part(int i) const {
        if constexpr (std::is_pointer_v<Text>)
            return text[i] != nullptr && *text[i] != '\0' ? text[i] : nullptr;
        else
            return text[i].empty() ? nullptr : text[i].c_str();
    }
    bool has_text() const { return part(0) || part(1) || part(2); }
};

// What a help or a fatal end shows: the usage line (when the end has texts) and the help screen
// (help_key as SHOW_HELP takes it), or the fatal message. The other kinds show nothing.
template <class Code, class Text>
void PRINT_END(const run_end_of<Code, Text> &e, const char *help_key) {
    if (e.kind == end_kind::help) {
        if (e.has_text()) USAGE_ERROR(e.part(0), e.part(1), e.part(2));
        SHOW_HELP(help_key);
    } else if (e.kind == end_kind::fatal) {
        FATAL_MESSAGE(e.part(0), e.part(1), e.part(2));
    }
}

// An end with its kind, code and message parts (null parts stay empty).
template <class Code, class Text = std::string>
run_end_of<Code, Text> make_end(end_kind kind, Code c, const char *s1, const char *s2,
                                const char *s3) {
    run_end_of<Code, Text> e;
    e.kind = kind;
    e.code = c;
    const char *texts[3] = {s1, s2, s3};
    for (int i = 0; i < 3; ++i)
        if (texts[i] != nullptr) e.text[i] = texts[i];
    return e;
}
