#include "cli/answer.hpp"

namespace brinwex::cli {

errors::Error readAnswer(base::File& in, std::string& answer, bool& eof) {
  errors::Error err = in.ReadLine(answer, eof, kMaxAnswerBytes);
  if (errors::Is(err, base::ErrLineTooLong)) return errors::Error::Wrap("read answer", err);
  return {};
}

}  // namespace brinwex::cli
