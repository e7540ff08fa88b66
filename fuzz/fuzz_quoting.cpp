// Values in statement texts: whatever a value holds, it stays one literal
// that reads back as the value, and the statement around it is unchanged.
#include "editing/apply_statements.h"
#include "fuzz_input.h"
#include "settings/load_statements.h"
#include "settings/working_table.h"

#include <algorithm>

namespace {

// A statement's skeleton as PostgreSQL's lexer sees it (standard conforming
// strings): the contents of each quoted literal taken out, in order.
struct Lexed {
    std::string skeleton;
    std::vector<std::string> literals;
    bool complete = true;  // no literal, identifier or comment left open
};

Lexed lex(std::string_view s)
{
    Lexed out;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            std::string value;
            std::size_t j = i + 1;
            for (;; ++j) {
                if (j >= s.size()) {
                    out.complete = false;
                    return out;
                }
                if (s[j] == c) {
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        value += c;
                        ++j;
                        continue;
                    }
                    break;
                }
                value += s[j];
            }
            out.skeleton += c;
            out.skeleton += c;
            if (c == '\'')
                out.literals.push_back(value);
            i = j + 1;
        } else if (c == '$') {
            const std::size_t close = s.find('$', i + 1);
            const std::string_view tag = s.substr(i, close == std::string_view::npos ? 1 : close - i + 1);
            const std::size_t end = close == std::string_view::npos ? std::string_view::npos : s.find(tag, close + 1);
            if (end == std::string_view::npos) {
                out.complete = false;
                return out;
            }
            out.skeleton += std::string(tag) + std::string(tag);
            i = end + tag.size();
        } else if (s.substr(i, 2) == "--" || s.substr(i, 2) == "/*") {
            out.complete = false;  // the tool's statements carry no comment
            return out;
        } else {
            out.skeleton += c;
            ++i;
        }
    }
    return out;
}

void sameShape(const std::string& statement, const std::string& harmless, const std::string& value)
{
    const Lexed a = lex(statement), b = lex(harmless);
    FUZZ_CHECK(a.complete);
    FUZZ_CHECK(a.skeleton == b.skeleton);
    FUZZ_CHECK(std::find(a.literals.begin(), a.literals.end(), value) != a.literals.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    const Lexed q = lex(settings::quoted(value));
    FUZZ_CHECK(q.complete && q.skeleton == "''" && q.literals.size() == 1 && q.literals[0] == value);

    const std::string x = "x";
    sameShape(editing::writeBackCall(7, "SMTP_HOST", value), editing::writeBackCall(7, "SMTP_HOST", x), value);
    sameShape(editing::gridEditStatement("smtp_host", value, 7), editing::gridEditStatement("smtp_host", x, 7), value);
    sameShape(settings::perToggleUpdate("SMTP_HOST", value, "7"), settings::perToggleUpdate("SMTP_HOST", x, "7"),
              value);
    // A boolean's store value is decoded by the database, from the same literal.
    sameShape(settings::perToggleUpdate("SMTP_USESSL", value, "7"), settings::perToggleUpdate("SMTP_USESSL", x, "7"),
              value);
    return 0;
}
