#pragma once
// A program's output as its lines, each without its "\n" (a last line
// without one is not a line yet).
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

}  // namespace testing_support
