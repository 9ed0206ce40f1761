// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsXml.h"

#include <cstdint>

namespace
{
// Checks the whole text as UTF-8, then walks it with one cursor, p, which the steps of Reader
// share and move forward. parse() passes the prolog and the root tag, then loops over the root's
// children: skipMarkup steps over what is not an element, readStartTag takes a tag apart, and
// skipContent runs to the end of an element that does not close itself. Attribute values go
// through decodeEntities, while a child element is copied as source. A step that returns false
// ends the parse at once.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Works on bytes, not characters: each byte from 0x80 up counts, so a name with non-ASCII letters
// passes whole without being decoded.
bool isNameChar(char c)
{
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // fail the last test.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'
           || u == '.' || u == ':' || u >= 0x80;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL.
bool isValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size())
    {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        // min is the smallest code point that needs this sequence length; a smaller result is an
        // overlong form. C0 80 decodes to 0, below 0x80, and is refused.
        uint32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0)
        {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        }
        else return false;
        // The last continuation byte would lie at i + extra, so this refuses a sequence cut off by
        // the end of the text before the loop below reads it.
        if (i + size_t(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const auto d = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((d & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29
            // = 0xE9.
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

// Does not check cp; the caller has to keep out surrogates and values above 0x10FFFF. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80)
        out += char(cp);
    else if (cp < 0x800)
    {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    else
    {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Resolves the five named entities and numeric references; anything else
// after '&' stays as it stands.
std::string decodeEntities(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size())
    {
        if (raw[i] != '&')
        {
            out += raw[i++];
            continue;
        }
        const size_t semi = raw.find(';', i);
        // A reference has at most 11 characters between '&' and ';'. With a longer gap the '&' is
        // taken as plain text.
        if (semi == std::string_view::npos || semi - i > 12)
        {
            out += raw[i++];
            continue;
        }
        const auto entity = raw.substr(i + 1, semi - i - 1);
        const char* named = entity == "lt" ? "<" : entity == "gt" ? ">"
                                               : entity == "amp"  ? "&"
                                               : entity == "quot" ? "\""
                                               : entity == "apos" ? "'"
                                                                  : nullptr;
        if (named != nullptr)
        {
            out += named;
            // Goes on behind the semicolon and does not look at the output again, so "&amp;lt;"
            // becomes "&lt;" and not "<".
            i = semi + 1;
            continue;
        }
        if (entity.size() >= 2 && entity[0] == '#')
        {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const auto digits = entity.substr(hex ? 2 : 1);
            uint32_t cp = 0;
            // "&#;" and "&#x;" have no digits and stay as text.
            bool ok = !digits.empty();
            for (char d : digits)
            {
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                // Testing cp before it grows keeps the multiplication within 32 bits: at most
                // 0x10FFFF * 16 + 15. The last digit can still push cp over the limit, which the
                // test after the loop catches.
                if (v < 0 || cp > 0x10FFFF)
                {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + uint32_t(v);
            }
            // The same limits as isValidUtf8, so a numeric reference cannot bring in a NUL or a
            // surrogate that the raw text may not hold. "&#x41;" passes with cp 65 and appends
            // "A".
            if (ok && cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
            {
                appendUtf8(out, cp);
                i = semi + 1;
                continue;
            }
        }
        // Nothing matched: only the '&' is copied, and the characters after it go through the loop
        // as ordinary text.
        out += raw[i++];
    }
    return out;
}

// Good for one parse, since nothing sets p back to 0. It holds a view, so the text must outlive
// the Reader and the Tag names taken from it.
class Reader
{
public:
    explicit Reader(std::string_view t) : s(t) {}

    bool parse(std::vector<SettingsXmlEntry>& out)
    {
        // Must come first: in valid UTF-8 the bytes of '<', '>' and the quotes do not occur inside
        // a longer sequence, so the byte searches below cannot stop in the middle of a character.
        if (!isValidUtf8(s))
            return false;
        if (s.substr(0, 3) == "\xEF\xBB\xBF")
            p = 3;
        // Prolog: declaration, comments, a document type without an internal
        // subset, white space.
        for (;;)
        {
            skipSpace();
            if (startsWith("<?"))
            {
                if (!skipPast("?>"))
                    return false;
            }
            else if (startsWith("<!--"))
            {
                if (!skipPast("-->"))
                    return false;
            }
            else if (startsWith("<!"))
            {
                const size_t end = s.find('>', p);
                // An internal subset has declarations with a '>' of their own, so the first '>'
                // would not be the end of the document type. The '[' before it gives that away.
                if (end == std::string_view::npos || s.substr(p, end - p).find('[') != std::string_view::npos)
                    return false;
                p = end + 1;
            }
            else
                break;
        }

        Tag root;
        if (!readStartTag(root) || root.name != "PROPERTIES")
            return false;
        if (root.selfClosing)
            return true;

        for (;;)
        {
            const size_t lt = s.find('<', p);
            if (lt == std::string_view::npos)
                return false; // cut short: no end tag
            p = lt;
            bool endTag = false;
            if (!skipMarkup(endTag))
                return false;
            if (endTag)
                return true; // the root's end: what follows does not matter
            // skipMarkup also succeeds at a start tag, but without moving p; a moved p means there
            // is no element to read here.
            if (p != lt)
                continue; // a comment, CDATA or processing instruction

            Tag tag;
            if (!readStartTag(tag))
                return false;
            size_t childBegin = 0, childEnd = 0;
            // Runs for elements of other names too, so that p is behind the whole element before
            // the next turn. For a self-closing tag both child offsets stay 0.
            if (!tag.selfClosing && !skipContent(childBegin, childEnd))
                return false;
            if (tag.name != "VALUE" || !tag.hasName || tag.nameValue.empty())
                continue;
            // A child wins over a "val" attribute. Its source is copied with entities unresolved:
            // <VALUE name="k"><A/></VALUE> gives k the value "<A/>".
            if (childEnd > childBegin)
                out.push_back({ tag.nameValue, std::string(s.substr(childBegin, childEnd - childBegin)) });
            else
                out.push_back({ tag.nameValue, tag.valValue });
        }
    }

private:
    struct Tag
    {
        std::string_view name;
        bool selfClosing = false;
        bool hasName = false;
        std::string nameValue, valValue;
    };

    // substr throws when p is beyond the end, so every step has to keep p at or below s.size(). At
    // the end itself the view is empty and the comparison fails.
    bool startsWith(std::string_view t) const { return s.substr(p, t.size()) == t; }

    void skipSpace()
    {
        while (p < s.size() && isSpace(s[p]))
            ++p;
    }

    bool skipPast(std::string_view t)
    {
        const size_t i = s.find(t, p);
        if (i == std::string_view::npos)
            return false;
        p = i + t.size();
        return true;
    }

    // Empty when p is not at a name character; readStartTag takes that as an error.
    std::string_view readName()
    {
        const size_t start = p;
        while (p < s.size() && isNameChar(s[p]))
            ++p;
        return s.substr(start, p - start);
    }

    // At '<': steps over a comment, CDATA section or processing instruction,
    // or over an end tag (endTag set). Leaves p alone at a start tag.
    bool skipMarkup(bool& endTag)
    {
        endTag = false;
        if (startsWith("<!--"))
            return skipPast("-->");
        if (startsWith("<![CDATA["))
            return skipPast("]]>");
        if (startsWith("<?"))
            return skipPast("?>");
        if (startsWith("</"))
        {
            endTag = true;
            return skipPast(">");
        }
        // Has to follow the comment and CDATA tests, which begin with the same two characters. Any
        // other declaration inside the root is refused.
        if (startsWith("<!"))
            return false;
        return true;
    }

    // At '<' of a start tag: its name, whether it closes itself, and the
    // "name" and "val" attributes.
    bool readStartTag(Tag& tag)
    {
        if (!startsWith("<"))
            return false;
        ++p;
        tag.name = readName();
        if (tag.name.empty())
            return false;
        for (;;)
        {
            const size_t before = p;
            skipSpace();
            if (startsWith("/>"))
            {
                p += 2;
                tag.selfClosing = true;
                return true;
            }
            if (startsWith(">"))
            {
                ++p;
                return true;
            }
            if (p == before)
                return false; // attributes are separated by white space
            const auto attribute = readName();
            if (attribute.empty())
                return false;
            skipSpace();
            if (!startsWith("="))
                return false;
            ++p;
            skipSpace();
            if (p >= s.size() || (s[p] != '"' && s[p] != '\''))
                return false;
            const char quote = s[p++];
            // Only the same quote ends the value, so it may hold '>', '/' or the other kind of
            // quote.
            const size_t end = s.find(quote, p);
            if (end == std::string_view::npos)
                return false;
            const auto raw = s.substr(p, end - p);
            p = end + 1;
            if (attribute == "name")
            {
                tag.hasName = true;
                tag.nameValue = decodeEntities(raw);
            }
            else if (attribute == "val")
                tag.valValue = decodeEntities(raw);
        }
    }

    // After an element's start tag: steps over its content and end tag,
    // counting depth instead of recursing. [childBegin, childEnd) is the
    // source of its first child element, if any.
    bool skipContent(size_t& childBegin, size_t& childEnd)
    {
        // Depth 1 is the inside of the element itself. For <VALUE><A><B/></A></VALUE>, A raises it
        // to 2, B leaves it, </A> brings it back to 1 and sets childEnd, and </VALUE> makes it 0.
        int depth = 1;
        bool inFirstChild = false, firstChildSeen = false;
        for (;;)
        {
            const size_t lt = s.find('<', p);
            if (lt == std::string_view::npos)
                return false;
            p = lt;
            bool endTag = false;
            if (!skipMarkup(endTag))
                return false;
            if (endTag)
            {
                if (--depth == 0)
                    return true;
                if (depth == 1 && inFirstChild)
                {
                    childEnd = p;
                    inFirstChild = false;
                }
                continue;
            }
            if (p != lt)
                continue;
            Tag tag;
            if (!readStartTag(tag))
                return false;
            // firstChildSeen is not reset, so later siblings are stepped over without changing the
            // range.
            const bool first = depth == 1 && !firstChildSeen;
            if (first)
            {
                firstChildSeen = true;
                childBegin = lt;
            }
            if (tag.selfClosing)
            {
                if (first)
                    childEnd = p;
                continue;
            }
            if (first)
                inFirstChild = true;
            // Open elements count, self-closing ones do not: the 64th level is accepted, the 65th
            // refused.
            if (++depth > maxSettingsXmlDepth)
                return false;
        }
    }

    std::string_view s;
    size_t p = 0;
};
} // namespace

// The entries own their strings, so text need not outlive the call.
bool parseSettingsXml(std::string_view text, std::vector<SettingsXmlEntry>& out)
{
    return Reader(text).parse(out);
}
