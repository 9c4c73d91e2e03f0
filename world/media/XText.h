// The ".x" text form as the engine's loader reads it: tokens split at white space and at
// ; , { }, comments from // or # to the end of the line, numbers found by skipping to the next
// digit, minus or point, and blocks in braces. The mesh gate (GateMeshes.cpp) walks a file
// with it; where the loader skips any character to reach a number, this reader allows only
// white space, comments, ; and , so that the numbers it reads are the ones the loader reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xtext {

inline bool isSpace(char c)
{
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}
inline bool isDelimiter(char c) { return c == ';' || c == ',' || c == '{' || c == '}'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isNumberChar(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

/// One token: a word or one delimiter, as a range of the bytes.
struct Token {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool empty() const { return begin == end; }
    bool is(const char* text) const
    {
        const std::size_t n = std::strlen(text);
        return static_cast<std::size_t>(end - begin) == n && std::memcmp(begin, text, n) == 0;
    }
    bool isWord() const { return !empty() && !isDelimiter(*begin); }
    std::string text() const { return std::string(begin, end); }
};

/// Walks the bytes of a text ".x" file, keeping the position, the block depth and the first
/// failure (with its line). Subclasses read the objects.
class Reader {
protected:
    explicit Reader(std::vector<unsigned char>& bytes)
        : bytes_(bytes), begin_(reinterpret_cast<const char*>(bytes.data())),
          end_(begin_ + bytes.size()), p_(begin_)
    {
    }

    // Records the first failure, with the line it happened on; always false.
    bool fail(const std::string& why);

    // The 16-byte header: "xof ", the text form, 32- or 64-bit floats; then its line's end.
    bool header();

    // Skips white space and comments.
    bool skipSpace();

    void skipLine();

    // The next token, empty at the end of the bytes (or after a failure).
    Token next();

    std::string found(const Token& t);

    bool expect(const char* text, const char* where);

    // The two semicolons that end a list.
    bool endOfList(const char* what);

    // Moves to the next number the way the loader does, allowing only separators on the way.
    bool toNumber(const char* what);

    // After a number the loader's reader must stop at a separator inside the bytes.
    bool endsNumber(const char* at);

    // A count or index: digits only. Too many digits saturate, as in the loader.
    bool readCount(std::uint32_t& value, const char* what);

    bool readNumber(const char* what);

    bool readNumbers(std::uint32_t n, const char* what);

    bool deeper();

    bool close(const char* what);

    // An object the loader skips: any tokens up to its brace, then balanced braces.
    bool skipObject(const char* what, const char** closedAt = nullptr);

    // A template, as the loader skips one: its name, a brace, its identifier, then tokens up
    // to the first closing brace, so a brace inside would end it early.
    bool skipTemplate();

    // The objects of a block, up to its closing brace, each handed to `child` by its first
    // token; `block` names the block in messages. The file's top level (`block` null) ends
    // at the end of the bytes instead.
    template <typename Child>
    bool eachChild(const char* block, Child&& child)
    {
        for (;;) {
            const Token t = next();
            if (!error_.empty())
                return false;
            if (t.empty())
                return block ? fail(std::string(block) + " is not closed") : true;
            if (block && t.is("}")) {
                --depth_;
                return true;
            }
            if (!child(t))
                return false;
        }
    }

    std::vector<unsigned char>& bytes_;
    const char* begin_;
    const char* end_;
    const char* p_;
    int depth_ = 0;
    std::string error_;
};

} // namespace xtext
