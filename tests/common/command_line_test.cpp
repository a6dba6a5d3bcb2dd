#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorvel {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The Microsoft C run-time's split of a command line into argv. The program name is read by its own
// simpler rule: up to the first blank, with double quotes toggling but never kept.
class CrtCommandLineParser {
public:
    explicit CrtCommandLineParser(std::string_view line) : line_(line) {}

    std::vector<std::string> parse() {
        std::vector<std::string> arguments{programName()};
        while (true) {
            while (at_ < line_.size() && isBlank(line_[at_])) {
                ++at_;
            }
            if (at_ == line_.size()) {
                return arguments;
            }
            arguments.push_back(argument());
        }
    }

private:
    std::string programName() {
        std::string name;
        bool inQuotes = false;
        for (; at_ < line_.size() && (inQuotes || !isBlank(line_[at_])); ++at_) {
            if (line_[at_] == '"') {
                inQuotes = !inQuotes;
            } else {
                name += line_[at_];
            }
        }
        return name;
    }

    // 2n backslashes and a quote: n backslashes, the quote toggles quoting; 2n+1 backslashes and a quote:
    // n backslashes and a literal quote; backslashes before anything else stay as they are. Inside quotes
    // "" is a literal quote that keeps the quoting on.
    std::string argument() {
        std::string text;
        bool inQuotes = false;
        while (true) {
            std::size_t backslashes = 0;
            while (at_ < line_.size() && line_[at_] == '\\') {
                ++backslashes;
                ++at_;
            }
            bool keepCharacter = true;
            if (at_ < line_.size() && line_[at_] == '"') {
                if (backslashes % 2 == 0) {
                    if (inQuotes && at_ + 1 < line_.size() && line_[at_ + 1] == '"') {
                        ++at_;
                    } else {
                        keepCharacter = false;
                        inQuotes = !inQuotes;
                    }
                }
                backslashes /= 2;
            }
            text.append(backslashes, '\\');
            if (at_ == line_.size() || (!inQuotes && isBlank(line_[at_]))) {
                return text;
            }
            if (keepCharacter) {
                text += line_[at_];
            }
            ++at_;
        }
    }

    std::string_view line_;
    std::size_t at_ = 0;
};

std::vector<std::string> parseCommandLine(std::string_view line) {
    return CrtCommandLineParser(line).parse();
}

TEST(QuoteArgument, FollowsTheStandardRules) {
    const struct {
        std::string argument;
        std::string quoted;
    } cases[] = {
        {"", R"("")"},
        {"plain", "plain"},
        {R"(C:\dir\file.exe)", R"(C:\dir\file.exe)"},
        {R"(C:\dir\)", R"(C:\dir\)"},  // not enclosed, so trailing backslashes stay single
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(C:\Program Files\\)", R"("C:\Program Files\\\\")"},
        {R"(--exe="qorvel-office-app.exe")", R"(--exe=\"qorvel-office-app.exe\")"},
        {R"(")", R"(\")"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\b c)", R"("a\b c")"},
        {"line\nbreak", "line\nbreak"},  // only blank and tab separate arguments
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoteArgument(c.argument), c.quoted) << c.argument;
    }
}

TEST(BuildCommandLine, JoinsTheUpdaterLaunchVector) {
    const std::vector<std::string> arguments = {"cmd",
                                                "/c",
                                                R"(C:\Program Files\Qorvel\updater.exe)",
                                                "--pid=4242",
                                                R"(--exe="qorvel-office-app.exe")",
                                                R"(--dir=C:\Program Files\Qorvel)",
                                                "--app_id=1",
                                                "--version=v0.1.3"};
    const std::string line = buildCommandLine(arguments);
    EXPECT_EQ(line,
              R"(cmd /c "C:\Program Files\Qorvel\updater.exe" --pid=4242 --exe=\"qorvel-office-app.exe\" )"
              R"("--dir=C:\Program Files\Qorvel" --app_id=1 --version=v0.1.3)");
    EXPECT_EQ(parseCommandLine(line), arguments);
}

// Every argument of up to five characters over the characters that matter, placed both in the middle
// and at the end of the line, comes back unchanged.
TEST(BuildCommandLine, RoundTripsThroughTheCrtParser) {
    const std::string alphabet = "a \t\"\\";
    std::vector<std::string> arguments = {""};
    for (std::size_t begin = 0, length = 0; length < 5; ++length) {
        const std::size_t end = arguments.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (const char c : alphabet) {
                arguments.push_back(arguments[i] + c);
            }
        }
        begin = end;
    }
    for (const std::string& argument : arguments) {
        const std::vector<std::string> middle = {R"(C:\Program Files\app.exe)", argument, "next"};
        const std::vector<std::string> last = {"app", argument};
        ASSERT_EQ(parseCommandLine(buildCommandLine(middle)), middle) << buildCommandLine(middle);
        ASSERT_EQ(parseCommandLine(buildCommandLine(last)), last) << buildCommandLine(last);
    }
}

}  // namespace
}  // namespace qorvel
