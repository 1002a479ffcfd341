#include "util/toml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helpers {

namespace {

// cpptoml's parser without the values: the same lines, the same steps, the
// same positions after every step, and a count of the levels it would build.
//
// The walk follows cpptoml's parser step for step, its leniencies included
// (it reads a dotted key whose first part holds a quote as a bare key, and
// ends an array of values at any character that is not a comma): text that
// the parser reads as structure is never skipped as a string or a comment.
// Where the parser is bound to throw, the walk stops, as the parser builds
// nothing beyond that point; where it throws for what it has built (a key
// defined twice, an array of mixed types), the walk goes on, counting more
// than the parser would.
class TomlDepth {
public:
    explicit TomlDepth(const std::string& text) : text_(text) {}

    void check() {
        try {
            document();
        } catch (const ParserStops&) {
            // The parser throws its own exception here, having built no
            // level that the walk did not count.
        }
    }

private:
    struct ParserStops {};

    enum class Value { String, Time, Date, Number, Boolean, Array, InlineTable };

    [[noreturn]] static void stop() { throw ParserStops{}; }

    void enter(std::size_t levels) const {
        if (levels > max_toml_nesting) {
            throw cpptoml::parse_exception("Tables and arrays nested deeper than " +
                                               std::to_string(max_toml_nesting),
                                           line_number_);
        }
    }

    // The character at `index` of the current line, which ends in a NUL as a
    // std::string does.
    char at(std::size_t index) const { return index < end_ ? text_[index] : '\0'; }
    char current() const { return at(it_); }

    static bool isWhitespace(char c) { return c == ' ' || c == '\t'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // Lines end at "\n" or "\r\n"; a lone "\r" belongs to the line. After the
    // last line the parser reads one more, empty one.
    bool nextLine() {
        if (next_ >= text_.size()) {
            if (after_last_) {
                return false;
            }
            after_last_ = true;
            it_ = end_ = text_.size();
            return true;
        }
        it_ = next_;
        const std::size_t newline = text_.find('\n', next_);
        if (newline == std::string::npos) {
            end_ = next_ = text_.size();
        } else {
            end_ = newline > it_ && text_[newline - 1] == '\r' ? newline - 1 : newline;
            next_ = newline + 1;
        }
        return true;
    }

    void consumeWhitespace() {
        while (it_ != end_ && isWhitespace(current())) {
            ++it_;
        }
    }

    void eolOrComment() const {
        if (it_ != end_ && current() != '#') {
            stop();
        }
    }

    void document() {
        while (nextLine()) {
            ++line_number_;
            consumeWhitespace();
            if (it_ == end_ || current() == '#') {
                continue;
            }
            if (current() == '[') {
                table();
            } else {
                keyValue(header_levels_);
                consumeWhitespace();
                eolOrComment();
            }
        }
    }

    // A header walks from the document's root, a part at a time: into a
    // table, into the last table of an array of tables, or into a new one.
    void table() {
        ++it_;
        if (it_ == end_) {
            stop();
        }
        const bool array_of_tables = current() == '[';
        if (array_of_tables) {
            ++it_;
        }
        if (it_ == end_ || current() == ']') {
            stop();
        }
        std::size_t levels = 0;
        const auto part = [&] { enter(levels += 2); };
        key(']', part);
        part();
        if (array_of_tables) {
            for (int bracket = 0; bracket < 2; ++bracket) {
                if (it_ == end_ || current() != ']') {
                    stop();
                }
                ++it_;
            }
        } else {
            if (it_ == end_ || current() != ']') {
                stop();
            }
            ++it_;
        }
        consumeWhitespace();
        eolOrComment();
        header_levels_ = levels;
    }

    // The parts of a key up to `ends`; `part` is told of each part followed
    // by a dot, which the parser makes a table of. The last part is left to
    // the caller.
    template<typename Part>
    void key(char ends, Part&& part) {
        while (it_ != end_ && current() != ends) {
            simpleKey();
            consumeWhitespace();
            if (it_ == end_ || current() == ends) {
                return;
            }
            if (current() != '.') {
                stop();
            }
            part();
            ++it_;
        }
        stop();
    }

    // A quote opens a quoted part only where the part begins; a bare part
    // runs to the next dot, equals sign or closing bracket, quotes and all.
    void simpleKey() {
        consumeWhitespace();
        if (it_ == end_) {
            stop();
        }
        if (current() == '"' || current() == '\'') {
            stringLiteral(current());
            return;
        }
        const char* const line = text_.data();
        const char* const found =
            std::find_if(line + it_, line + end_, [](char c) { return c == '.' || c == '=' || c == ']'; });
        const auto bare_end = static_cast<std::size_t>(found - line);
        if (it_ == bare_end) {
            stop();
        }
        it_ = bare_end;
    }

    void keyValue(std::size_t levels) {
        key('=', [&] { enter(++levels); });
        if (it_ == end_ || current() != '=') {
            stop();
        }
        ++it_;
        consumeWhitespace();
        value(levels);
        consumeWhitespace();
    }

    // The value of a key in a table `levels` deep, or an element of an array
    // `levels` deep.
    void value(std::size_t levels) {
        switch (valueType(end_)) {
        case Value::String:
            string();
            break;
        case Value::Time:
            it_ = endOfTime(it_, end_);
            break;
        case Value::Date:
            it_ = endOfDate(it_, end_);
            break;
        case Value::Number:
            number();
            break;
        case Value::Boolean: {
            const std::size_t length = current() == 't' ? 4 : 5;
            if (end_ - it_ < length) {
                stop();
            }
            it_ += length;
            break;
        }
        case Value::Array:
            array(levels + 1);
            break;
        case Value::InlineTable:
            inlineTable(levels + 1);
            break;
        }
    }

    Value valueType(std::size_t end) const {
        if (it_ == end) {
            stop();
        }
        const char c = current();
        if (c == '"' || c == '\'') {
            return Value::String;
        }
        if (isTime(it_, end)) {
            return Value::Time;
        }
        if (isDate(it_, end)) {
            return Value::Date;
        }
        const auto spells = [&](const char* word) {
            return c == word[0] && it_ + 1 != end && at(it_ + 1) == word[1] && it_ + 2 != end &&
                   at(it_ + 2) == word[2];
        };
        if (isDigit(c) || c == '-' || c == '+' || spells("inf") || spells("nan")) {
            std::size_t check = it_;
            if (at(check) == '-' || at(check) == '+') {
                ++check;
            }
            if (check == end) {
                stop();
            }
            return Value::Number;
        }
        if (c == 't' || c == 'f') {
            return Value::Boolean;
        }
        if (c == '[') {
            return Value::Array;
        }
        if (c == '{') {
            return Value::InlineTable;
        }
        stop();
    }

    std::size_t endOfTime(std::size_t from, std::size_t end) const {
        while (from != end && (isDigit(at(from)) || at(from) == ':' || at(from) == '.')) {
            ++from;
        }
        return from;
    }

    std::size_t endOfDate(std::size_t from, std::size_t end) const {
        while (from != end && (isDigit(at(from)) || at(from) == '-')) {
            ++from;
        }
        if (from != end && at(from) == ' ' && from + 1 != end && isDigit(at(from + 1))) {
            ++from;
        }
        const auto in_date = [](char c) {
            return isDigit(c) || c == 'T' || c == 'Z' || c == ':' || c == '-' || c == '+' || c == '.';
        };
        while (from != end && in_date(at(from))) {
            ++from;
        }
        return from;
    }

    bool isTime(std::size_t from, std::size_t end) const {
        const std::size_t length = endOfTime(from, end) - from;
        if (length < 8 || at(from + 2) != ':' || at(from + 5) != ':') {
            return false;
        }
        return length == 8 || (at(from + 8) == '.' && length > 9);
    }

    bool isDate(std::size_t from, std::size_t end) const {
        const std::size_t date_end = endOfDate(from, end);
        const std::size_t length = date_end - from;
        if (length < 10 || at(from + 4) != '-' || at(from + 7) != '-') {
            return false;
        }
        if (length >= 19 && (at(from + 10) == 'T' || at(from + 10) == ' ') && isTime(from + 11, date_end)) {
            return true;
        }
        return length == 10;
    }

    // Where the parser's number ends: it reads no further than this.
    void number() {
        std::size_t check = it_;
        const std::size_t number_end = [&] {
            std::size_t end = it_;
            const auto in_number = [](char c) {
                return isDigit(c) || c == '_' || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+' ||
                       c == 'x' || c == 'o' || c == 'b';
            };
            while (end != end_ && in_number(at(end))) {
                ++end;
            }
            if (end != end_ && end + 1 != end_ && end + 2 != end_ &&
                ((at(end) == 'i' && at(end + 1) == 'n' && at(end + 2) == 'f') ||
                 (at(end) == 'n' && at(end + 1) == 'a' && at(end + 2) == 'n'))) {
                end += 3;
            }
            return end;
        }();
        const auto sign = [&] {
            if (check != end_ && (at(check) == '-' || at(check) == '+')) {
                ++check;
            }
        };
        const auto no_leading_zero = [&] {
            if (check != end_ && at(check) == '0' && check + 1 != number_end && at(check + 1) != '.') {
                stop();
            }
        };
        const auto digits = [&](bool (*is)(char)) {
            const std::size_t begin = check;
            while (check != end_ && is(at(check))) {
                ++check;
                if (check != end_ && at(check) == '_') {
                    ++check;
                    if (check == end_ || !is(at(check))) {
                        stop();
                    }
                }
            }
            if (check == begin) {
                stop();
            }
        };
        const auto exponent = [&] {
            sign();
            no_leading_zero();
            digits(isDigit);
        };

        if (check != end_ && at(check) == '0' && check + 1 != number_end &&
            (at(check + 1) == 'x' || at(check + 1) == 'o' || at(check + 1) == 'b')) {
            const char base = at(check + 1);
            check += 2;
            digits(base == 'x' ? isHex : isDigit);
            it_ = check;
            return;
        }
        sign();
        no_leading_zero();
        if (check != end_ && check + 1 != end_ && check + 2 != end_ &&
            ((at(check) == 'i' && at(check + 1) == 'n' && at(check + 2) == 'f') ||
             (at(check) == 'n' && at(check + 1) == 'a' && at(check + 2) == 'n'))) {
            it_ = check + 3;
            return;
        }
        digits(isDigit);
        if (check != end_ && (at(check) == '.' || at(check) == 'e' || at(check) == 'E')) {
            const bool is_exponent = at(check) != '.';
            ++check;
            if (check == end_) {
                stop();
            }
            if (is_exponent) {
                exponent();
            } else {
                digits(isDigit);
                if (check != end_ && (at(check) == 'e' || at(check) == 'E')) {
                    ++check;
                    exponent();
                }
            }
        }
        it_ = check;
    }

    void string() {
        const char delimiter = current();
        std::size_t check = it_ + 1;
        if (check != end_ && at(check) == delimiter) {
            ++check;
            if (check != end_ && at(check) == delimiter) {
                it_ = check + 1;
                multiLineString(delimiter);
                return;
            }
        }
        stringLiteral(delimiter);
    }

    // A one-line string, or a quoted part of a key.
    void stringLiteral(char delimiter) {
        ++it_;
        while (it_ != end_) {
            if (delimiter == '"' && current() == '\\') {
                escape();
            } else if (current() == delimiter) {
                ++it_;
                consumeWhitespace();
                return;
            } else {
                ++it_;
            }
        }
        stop();
    }

    void escape() {
        ++it_;
        if (it_ == end_) {
            stop();
        }
        const char code = current();
        ++it_;
        if (code == 'u' || code == 'U') {
            for (int digit = code == 'u' ? 4 : 8; digit > 0; --digit) {
                if (it_ == end_ || !isHex(current())) {
                    stop();
                }
                ++it_;
            }
        } else if (std::strchr("btnfr\"\\", code) == nullptr || code == '\0') {
            stop();
        }
    }

    void multiLineString(char delimiter) {
        bool joining = false;  // after a backslash that ends a line
        const auto line = [&] {
            if (joining) {
                consumeWhitespace();
                if (it_ == end_) {
                    return false;
                }
            }
            joining = false;
            while (it_ != end_) {
                if (delimiter == '"' && current() == '\\') {
                    std::size_t check = it_ + 1;
                    while (check != end_ && isWhitespace(at(check))) {
                        ++check;
                    }
                    if (check == end_) {
                        joining = true;
                        return false;
                    }
                    escape();
                    continue;
                }
                if (end_ - it_ >= 3 && at(it_) == delimiter && at(it_ + 1) == delimiter &&
                    at(it_ + 2) == delimiter) {
                    it_ += 3;
                    return true;
                }
                ++it_;
            }
            return false;
        };
        if (line()) {
            return;
        }
        while (nextLine()) {
            ++line_number_;
            if (line()) {
                return;
            }
        }
        stop();
    }

    void skipWhitespaceAndComments() {
        consumeWhitespace();
        while (it_ == end_ || current() == '#') {
            if (!nextLine()) {
                stop();
            }
            ++line_number_;
            consumeWhitespace();
        }
    }

    // An array `levels` deep. The first element decides its kind: arrays and
    // inline tables hold only their own kind and end at a closing bracket;
    // other values end at the first character after an element that is not
    // a comma, whatever it is.
    void array(std::size_t levels) {
        enter(levels);
        ++it_;
        skipWhitespaceAndComments();
        if (current() == ']') {
            ++it_;
            return;
        }
        const char* const line = text_.data();
        const char* const found =
            std::find_if(line + it_, line + end_, [](char c) { return c == ',' || c == ']' || c == '#'; });
        const Value first = valueType(static_cast<std::size_t>(found - line));
        if (first == Value::Array || first == Value::InlineTable) {
            const char opens = first == Value::Array ? '[' : '{';
            while (it_ != end_ && current() != ']') {
                if (current() != opens) {
                    stop();
                }
                if (opens == '[') {
                    array(levels + 1);
                } else {
                    inlineTable(levels + 1);
                }
                skipWhitespaceAndComments();
                if (it_ == end_ || current() != ',') {
                    break;
                }
                ++it_;
                skipWhitespaceAndComments();
            }
            if (it_ == end_ || current() != ']') {
                stop();
            }
            ++it_;
            return;
        }
        while (it_ != end_ && current() != ']') {
            value(levels);
            skipWhitespaceAndComments();
            if (current() != ',') {
                break;
            }
            ++it_;
            skipWhitespaceAndComments();
        }
        if (it_ != end_) {
            ++it_;
        }
    }

    void inlineTable(std::size_t levels) {
        enter(levels);
        do {
            ++it_;
            if (it_ == end_) {
                stop();
            }
            consumeWhitespace();
            if (it_ != end_ && current() != '}') {
                keyValue(levels);
                consumeWhitespace();
            }
        } while (current() == ',');
        if (it_ == end_ || current() != '}') {
            stop();
        }
        ++it_;
        consumeWhitespace();
    }

    const std::string& text_;
    std::size_t next_ = 0;  // where the next line starts
    bool after_last_ = false;
    std::size_t it_ = 0;    // the parser's position in the text
    std::size_t end_ = 0;   // the end of its current line
    std::size_t line_number_ = 0;
    std::size_t header_levels_ = 0;  // the levels of the table that the last header named
};

} // namespace

void checkTomlNesting(const std::string& text) {
    TomlDepth(text).check();
}

std::shared_ptr<cpptoml::table> parseToml(const std::string& text) {
    checkTomlNesting(text);
    std::istringstream stream(text);
    cpptoml::parser parser(stream);
    return parser.parse();
}

std::shared_ptr<cpptoml::table> parseTomlFile(const std::string& path) {
    const auto fail = [&](const std::string& reason) { return cpptoml::parse_exception(path + ": " + reason); };
    try {
        // Opened without waiting for a writer, so a FIFO is refused, not
        // waited on; what is refused is the file that was opened.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            throw cpptoml::parse_exception(path + " could not be opened for parsing");
        }
        std::string text;
        {
            const struct Closer {
                int fd;
                ~Closer() { ::close(fd); }
            } closer{fd};
            struct stat status {};
            if (::fstat(fd, &status) != 0) {
                throw fail(std::strerror(errno));
            }
            // Worded as the virtual file system's reader words the same refusal.
            if (!S_ISREG(status.st_mode)) {
                throw fail("file not found (not a regular file)");
            }
            if (static_cast<unsigned long long>(status.st_size) > max_toml_file_size) {
                throw fail("larger than " + std::to_string(max_toml_file_size) + " bytes");
            }
            // Read to the end, not to the size that was reported: the file
            // may change under the reader, and some report no size at all.
            char buffer[65536];
            for (;;) {
                const ssize_t count = ::read(fd, buffer, sizeof buffer);
                if (count < 0 && errno == EINTR) {
                    continue;
                }
                if (count < 0) {
                    throw fail(std::string("read error: ") + std::strerror(errno));
                }
                if (count == 0) {
                    break;
                }
                if (text.size() + static_cast<std::size_t>(count) > max_toml_file_size) {
                    throw fail("larger than " + std::to_string(max_toml_file_size) + " bytes");
                }
                text.append(buffer, static_cast<std::size_t>(count));
            }
        }
        try {
            return parseToml(text);
        } catch (const cpptoml::parse_exception& e) {
            throw fail(e.what());
        }
    } catch (const cpptoml::parse_exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw fail("out of memory");
    } catch (const std::exception& e) {
        throw fail(e.what());
    }
}

} // namespace helpers
