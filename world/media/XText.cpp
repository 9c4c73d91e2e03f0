#include "world/media/XText.h"

#include "world/media/GateMeshes.h"

// The engine's own number readers: the mesh check must read every number exactly as the
// engine's ".x" loader will.
#include <fast_atof.h>

#include <cmath>

namespace xtext {

bool Reader::fail(const std::string& why)
{
    if (error_.empty()) {
        int line = 1;
        for (const char* c = begin_; c < p_ && c < end_; ++c)
            line += *c == '\n';
        error_ = why + " (line " + std::to_string(line) + ")";
    }
    return false;
}

bool Reader::header()
{
    if (end_ - begin_ < 16)
        return fail("is too short for a .x header");
    // The loader's strings end at a zero byte, so a word holding one compares as its
    // beginning; a text file has none.
    if (const void* zero = std::memchr(begin_, 0, end_ - begin_)) {
        p_ = static_cast<const char*>(zero);
        return fail("holds a zero byte, which a text .x file does not");
    }
    if (std::memcmp(begin_, "xof ", 4) != 0)
        return fail("is not a .x file");
    const char* format = begin_ + 8;
    if (std::memcmp(format, "bin ", 4) == 0)
        return fail("is a binary .x file; only the text form is read");
    if (std::memcmp(format, "tzip", 4) == 0 || std::memcmp(format, "bzip", 4) == 0)
        return fail("is a compressed .x file; only the text form is read");
    if (std::memcmp(format, "txt ", 4) != 0)
        return fail("has an unknown .x format");
    if (std::memcmp(begin_ + 12, "0032", 4) != 0 && std::memcmp(begin_ + 12, "0064", 4) != 0)
        return fail("has an unknown .x float size");
    // The loader ignores the rest of the header's line.
    p_ = begin_ + 16;
    while (p_ < end_ && *p_ != '\n' && *p_ != '\r')
        ++p_;
    if (p_ < end_)
        ++p_;
    return true;
}

// Skips white space and comments.
bool Reader::skipSpace()
{
    for (;;) {
        while (p_ < end_ && isSpace(*p_))
            ++p_;
        if (p_ == end_)
            return true;
        if (*p_ == '/' && p_ + 1 == end_)
            return fail("ends in '/'"); // the loader would look past the end for a second one
        if (*p_ == '#' || (*p_ == '/' && p_[1] == '/'))
            skipLine();
        else
            return true;
    }
}

void Reader::skipLine()
{
    while (p_ < end_ && *p_ != '\n' && *p_ != '\r')
        ++p_;
    if (p_ < end_)
        ++p_;
}

// The next token, empty at the end of the bytes (or after a failure).
Token Reader::next()
{
    Token t;
    if (!skipSpace() || p_ == end_)
        return t;
    t.begin = p_;
    if (isDelimiter(*p_)) {
        ++p_;
    } else {
        while (p_ < end_ && !isSpace(*p_) && !isDelimiter(*p_))
            ++p_;
        if (static_cast<std::size_t>(p_ - t.begin) > kMaxMeshWordBytes) {
            p_ = t.begin;
            fail("holds a word of more than " + std::to_string(kMaxMeshWordBytes) +
                 " characters");
            return Token();
        }
    }
    t.end = p_;
    return t;
}

std::string Reader::found(const Token& t)
{
    const std::size_t kShown = 40;
    if (t.empty())
        return "the end of the file";
    const std::string text = t.text();
    return "'" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "'";
}

bool Reader::expect(const char* text, const char* where)
{
    const Token t = next();
    if (!error_.empty())
        return false;
    if (!t.is(text))
        return fail(std::string("expected '") + text + "' " + where + ", found " + found(t));
    return true;
}

// The two semicolons that end a list.
bool Reader::endOfList(const char* what)
{
    const std::string where = std::string("at the end of ") + what;
    return expect(";", where.c_str()) && expect(";", where.c_str());
}

// Moves to the next number the way the loader does, allowing only separators on the way.
bool Reader::toNumber(const char* what)
{
    for (;;) {
        if (p_ == end_)
            return fail(std::string("ends where ") + what + " should follow");
        const char c = *p_;
        if (isDigit(c) || c == '-' || c == '.')
            return true;
        if (c == '/' && p_ + 1 == end_)
            return fail("ends in '/'");
        if (c == '#' || (c == '/' && p_[1] == '/'))
            skipLine();
        else if (isSpace(c) || c == ';' || c == ',')
            ++p_;
        else {
            const Token t = next();
            return fail(std::string("expected ") + what + ", found " + found(t));
        }
    }
}

// After a number the loader's reader must stop at a separator inside the bytes.
bool Reader::endsNumber(const char* at)
{
    return at < end_ && (isSpace(*at) || *at == ';' || *at == ',' || *at == '}' ||
                         *at == '#' || *at == '/');
}

// A count or index: digits only. Too many digits saturate, as in the loader.
bool Reader::readCount(std::uint32_t& value, const char* what)
{
    if (!toNumber(what))
        return false;
    if (!isDigit(*p_))
        return fail(std::string(what) + " is negative or not a whole number");
    const char* digitsEnd = p_;
    while (digitsEnd < end_ && isDigit(*digitsEnd))
        ++digitsEnd;
    if (digitsEnd == end_)
        return fail("ends inside a number");
    if (!endsNumber(digitsEnd))
        return fail(std::string(what) + " is not a whole number");
    const char* after = nullptr;
    value = irr::core::strtoul10(p_, &after);
    p_ = digitsEnd;
    return true;
}

bool Reader::readNumber(const char* what)
{
    if (!toNumber(what))
        return false;
    const char* last = p_;
    while (last < end_ && isNumberChar(*last))
        ++last;
    if (last == end_)
        return fail("ends inside a number");
    bool digits = false;
    for (const char* c = p_; c < last; ++c)
        digits = digits || isDigit(*c);
    float value = 0;
    const char* after = irr::core::fast_atof_move(p_, value);
    if (!digits || !endsNumber(after))
        return fail(std::string(what) + " is not a number");
    if (!std::isfinite(value) || std::fabs(value) > kMaxMeshNumber)
        return fail(std::string(what) + " '" + std::string(p_, after) +
                    "' is beyond the bound of 1e6");
    p_ = after;
    return true;
}

bool Reader::readNumbers(std::uint32_t n, const char* what)
{
    for (std::uint32_t i = 0; i < n; ++i)
        if (!readNumber(what))
            return false;
    return true;
}

bool Reader::deeper()
{
    if (++depth_ > kMaxMeshNesting)
        return fail("nests blocks deeper than " + std::to_string(kMaxMeshNesting));
    return true;
}

bool Reader::close(const char* what)
{
    if (!expect("}", (std::string("to close ") + what).c_str()))
        return false;
    --depth_;
    return true;
}

// An object the loader skips: any tokens up to its brace, then balanced braces.
bool Reader::skipObject(const char* what, const char** closedAt)
{
    for (;;) {
        const Token t = next();
        if (t.empty())
            return error_.empty() ? fail(std::string(what) + " is not closed") : false;
        if (t.is("{"))
            break;
        if (t.is("}"))
            return fail(std::string("'}' before the block of ") + what);
    }
    const int outer = depth_;
    if (!deeper())
        return false;
    while (depth_ > outer) {
        const Token t = next();
        if (t.empty())
            return error_.empty() ? fail(std::string(what) + " is not closed") : false;
        if (t.is("{") && !deeper())
            return false;
        if (t.is("}"))
            --depth_;
    }
    if (closedAt)
        *closedAt = p_;
    return true;
}

// A template, as the loader skips one: its name, a brace, its identifier, then tokens up
// to the first closing brace, so a brace inside would end it early.
bool Reader::skipTemplate()
{
    const Token name = next();
    if (!name.isWord())
        return fail("expected the name of a template, found " + found(name));
    if (!expect("{", "to open a template") || !deeper())
        return false;
    const Token identifier = next();
    if (!identifier.isWord())
        return fail("expected the identifier of a template, found " + found(identifier));
    for (;;) {
        const Token t = next();
        if (t.empty())
            return error_.empty() ? fail("a template is not closed") : false;
        if (t.is("{"))
            return fail("a template holds a block");
        if (t.is("}")) {
            --depth_;
            return true;
        }
    }
}

} // namespace xtext
