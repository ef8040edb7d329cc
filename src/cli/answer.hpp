// The answer typed to one of the command line's questions (sign-out's
// [y/N], setup's choice of agents): one line of bounded length. Used by
// logout and setup; a longer line is an error, so endless input ends.
#pragma once

#include <string>

#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cli {

// The longest answer read; an answer is a word or a short list.
constexpr size_t kMaxAnswerBytes = 1024;

// Reads one line (without its line feed) from in; eof set when the input
// ended with nothing. A line longer than kMaxAnswerBytes is the error
// "read answer: line longer than 1024 bytes"; another read failure leaves
// what was read and no error (the question takes it as no answer).
errors::Error readAnswer(base::File& in, std::string& answer, bool& eof);

}  // namespace brinwex::cli
