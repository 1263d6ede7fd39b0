/*
 * Writes a runnable formula out again with each remainder as a call of the script's remainder
 * function and every other operator as it was. Rewrite first cuts the text into operand tokens
 * (numbers and Math.member) and operator tokens. A recursive descent that follows the script's
 * binding then builds the new text: comma lists, conditionals, the binary levels, the
 * multiplicative level, signs, and finally operands and brackets. Every step shares the token
 * position and the failed flag. Once the flag is set, loops stop and result gives nothing, so
 * half-built text is never returned.
 */
#include "formularewrite.h"

#include "formulaengine.h"
#include "formulascan.h"

#include <algorithm>
#include <vector>

namespace vorn::formulaengine {

namespace {

// The binary operators from the loosest to the tightest binding, as the script binds them; the
// multiplicative ones come last.
const std::vector<std::vector<std::string_view>> binaryLevels{{"||"},
                                                              {"&&"},
                                                              {"|"},
                                                              {"^"},
                                                              {"&"},
                                                              {"==", "!=", "===", "!=="},
                                                              {"<", ">", "<=", ">="},
                                                              {"<<", ">>", ">>>"},
                                                              {"+", "-"}};

// Reads the expression of a runnable text and writes it out again, token by token.
class Rewrite
{
public:
    explicit Rewrite(const QString &text) { failed = !tokenize(text); }

    std::optional<QString> result()
    {
        if (failed)
            return std::nullopt;
        QString out = expression();
        // Leftover tokens mean the text is not one expression. For "1 2" or "(1) 2" the parse
        // stops after the first operand, so at stays short of the token count.
        if (failed || at != tokens.size())
            return std::nullopt;
        return out;
    }

private:
    bool tokenize(const QString &text)
    {
        int i = 0;
        const int n = text.size();
        while (true) {
            skipBlanks(text, i);
            if (i >= n)
                break;
            const int start = i;
            const char16_t u = text[i].unicode();
            // A lone "." or a number such as "5x" makes skipNumber fail, and then the whole
            // rewrite gives nothing.
            if (isDigit(u) || u == '.') {
                if (!skipNumber(text, i))
                    return false;
                tokens.push_back({text.mid(start, i - start), Kind::Operand});
            } else if (isWordChar(u)) {
                // Blanks around the dot are dropped, so "Math . PI" becomes the single token
                // Math.PI. The member name is not checked against the Math lists here.
                if (readWord(text, i) != QLatin1String("Math"))
                    return false;
                skipBlanks(text, i);
                if (i >= n || text[i] != QLatin1Char('.'))
                    return false;
                ++i;
                skipBlanks(text, i);
                const QString member = readWord(text, i);
                if (member.isEmpty())
                    return false;
                tokens.push_back({QStringLiteral("Math.") + member, Kind::Operand});
            } else {
                // The list is longest first, so ">>>" is taken whole rather than as three ">", and
                // a "===" token never matches the "==" that peek looks for.
                const auto op = std::find_if(
                    allowedOperators.begin(), allowedOperators.end(),
                    [&](std::string_view candidate) { return startsWith(text, i, candidate); });
                if (op == allowedOperators.end())
                    return false;
                i += int(op->size());
                tokens.push_back({QLatin1String(op->data(), int(op->size())), Kind::Operator});
            }
        }
        return true;
    }

    enum class Kind { Operand, Operator };
    struct Token
    {
        QString text;
        Kind kind;
    };

    bool peek(std::string_view op) const
    {
        return at < tokens.size() && tokens[at].kind == Kind::Operator &&
               tokens[at].text == QLatin1String(op.data(), int(op.size()));
    }

    bool take(std::string_view op)
    {
        if (!peek(op))
            return false;
        ++at;
        return true;
    }

    void fail() { failed = true; }

    // One level deeper; false past the rewrite's depth.
    bool enter()
    {
        // A bracket costs this rewrite two levels, one in primary and one in the assignment inside
        // it, and a conditional adds more. The limit is 4 * maxNesting, which is 256.
        if (++depth <= 4 * maxNesting)
            return true;
        fail();
        return false;
    }

    QString expression()
    {
        QString out = assignment();
        while (!failed && take(",")) {
            out += QLatin1String(", ");
            out += assignment();
        }
        return out;
    }

    QString assignment()
    {
        if (!enter())
            return {};
        QString out = binary(0);
        // Conditionals nest to the right: "a ? b : c ? d : e" reads the second conditional as the
        // third operand of the first.
        if (!failed && take("?")) {
            out += QLatin1String(" ? ");
            out += assignment();
            if (!take(":"))
                fail();
            out += QLatin1String(" : ");
            out += assignment();
        }
        --depth;
        return out;
    }

    QString binary(std::size_t level)
    {
        if (level == binaryLevels.size())
            return multiplicative();
        // Left-associative: "1 - 2 - 3" is read as (1 - 2) - 3, because the loop stays at this
        // level and descends only for each right operand.
        QString out = binary(level + 1);
        while (!failed && at < tokens.size()) {
            const auto &ops = binaryLevels[level];
            const auto op = std::find_if(ops.begin(), ops.end(), [&](std::string_view candidate) {
                return peek(candidate);
            });
            if (op == ops.end())
                break;
            ++at;
            out += QLatin1Char(' ') + QLatin1String(op->data(), int(op->size())) + QLatin1Char(' ');
            out += binary(level + 1);
        }
        return out;
    }

    // Left to right, so each remainder's left operand starts with the first term.
    QString multiplicative()
    {
        const QString first = unary();
        QString rest;
        int remainders = 0;
        while (!failed && (peek("*") || peek("/") || peek("%"))) {
            const QString op = tokens[at++].text;
            const QString term = unary();
            if (op == QLatin1String("%")) {
                ++remainders;
                rest += QLatin1String(", ") + term + QLatin1Char(')');
            } else {
                rest += QLatin1Char(' ') + op + QLatin1Char(' ') + term;
            }
        }
        if (remainders == 0)
            return first + rest;
        // For "a * b % c / d % e", first is "a" and rest is " * b, c) / d, e)" with two
        // remainders. The result is kavreloRemainder(kavreloRemainder(a * b, c) / d, e), which is
        // the script's ((a * b) % c / d) % e.
        return (QLatin1String(remainderFunction) + QLatin1Char('(')).repeated(remainders) + first +
               rest;
    }

    QString unary()
    {
        QString signs;
        // A blank follows each sign, so that "- -5" is not written as "--5", which the script
        // would read as a decrement.
        while (peek("+") || peek("-") || peek("!") || peek("~"))
            signs += tokens[at++].text + QLatin1Char(' ');
        return signs + primary();
    }

    QString primary()
    {
        if (failed || at >= tokens.size())
            return fail(), QString();
        const Token &token = tokens[at++];
        if (token.kind == Kind::Operand) {
            // A number, a constant, or a Math name with no "(" after it is written as it stands.
            if (!token.text.startsWith(QLatin1String("Math.")) || !peek("("))
                return token.text;
            // A call of a listed function.
            ++at;
            if (!enter())
                return {};
            QString out = token.text + QLatin1Char('(');
            // An empty argument list such as "Math.max()" is kept as it is.
            if (!take(")")) {
                out += assignment();
                while (!failed && take(",")) {
                    out += QLatin1String(", ");
                    out += assignment();
                }
                if (!take(")"))
                    fail();
            }
            --depth;
            return out + QLatin1Char(')');
        }
        // A "(" past the depth limit fails here, and so does any other operator found where an
        // operand belongs.
        if (token.text != QLatin1String("(") || !enter())
            return fail(), QString();
        QString out = QLatin1Char('(') + expression();
        if (!take(")"))
            fail();
        --depth;
        return out + QLatin1Char(')');
    }

    std::vector<Token> tokens;
    std::size_t at = 0;
    int depth = 0;
    bool failed = false;
};

} // namespace

std::optional<QString> rewriteRemainders(const QString &program)
{
    return Rewrite(program).result();
}

} // namespace vorn::formulaengine
