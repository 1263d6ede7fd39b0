#include "formulaengine.h"

#include "applicationowner.h"
#include "formularewrite.h"
#include "formulascan.h"

#include <QCoreApplication>
#include <QHash>
#include <QScriptEngine>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vorn::formulaengine {

namespace {

constexpr std::array<std::string_view, 17> mathFunctions{
    "abs", "acos", "asin", "atan", "atan2", "ceil", "cos",  "exp", "floor",
    "log", "max",  "min",  "pow",  "round", "sin",  "sqrt", "tan"};
constexpr std::array<std::string_view, 8> mathConstants{"E",     "LN10", "LN2",     "LOG10E",
                                                        "LOG2E", "PI",   "SQRT1_2", "SQRT2"};

// Followed by "=" these assign.
constexpr std::array<std::string_view, 11> assigningOperators{"+", "-", "*",  "/",  "%",  "&",
                                                              "|", "^", "<<", ">>", ">>>"};

template<std::size_t N>
bool isListed(const std::array<std::string_view, N> &names, const QString &word)
{
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
        return word == QLatin1String(name.data(), int(name.size()));
    });
}

template<std::size_t N>
bool isListed(const std::array<std::string_view, N> &names, std::string_view word)
{
    return std::find(names.begin(), names.end(), word) != names.end();
}

// Numbers, brackets, signs and + - * / %, computed one rounded step at a time in the script's order
// and with its rules (% is fmod). Anything else is refused, and so is a literal past the double's
// range or among the smallest ones: the script then decides.
class Arithmetic
{
public:
    explicit Arithmetic(const QString &text)
        : text(text)
    {}

    std::optional<double> value()
    {
        const double result = sum();
        skipBlanks(text, i);
        if (refused || i != text.size())
            return std::nullopt;
        return result;
    }

private:
    double sum()
    {
        double left = product();
        while (const char16_t op = take("+-")) {
            const double right = product();
            left = op == '+' ? left + right : left - right;
        }
        return left;
    }

    double product()
    {
        double left = operand();
        while (const char16_t op = take("*/%")) {
            const double right = operand();
            left = op == '*' ? left * right : op == '/' ? left / right : std::fmod(left, right);
        }
        return left;
    }

    double operand()
    {
        bool negative = false;
        for (int signs = 0; const char16_t sign = take("+-");) {
            if (++signs > maxNesting)
                return refuse();
            negative ^= sign == '-';
        }
        skipBlanks(text, i);
        double value = 0;
        if (i < text.size() && text[i] == QLatin1Char('(')) {
            ++i;
            if (++depth > maxNesting)
                return refuse();
            value = sum();
            --depth;
            if (take(")") == 0)
                return refuse();
        } else {
            value = literal();
        }
        return negative ? -value : value;
    }

    double literal()
    {
        const int start = i;
        // "010" and "00.5" are octal to the script.
        if (i + 1 < text.size() && text[i] == QLatin1Char('0') && isDigit(text[i + 1].unicode()))
            return refuse();
        if (!skipNumber(text, i))
            return refuse();
        digits.clear();
        for (int k = start; k < i; ++k)
            digits += char(text[k].unicode());
        double value = 0;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The script rounds a literal that lies half way between two of the smallest doubles
        // otherwise; it reads those itself.
        if (parsed.ec != std::errc() || std::fabs(value) < DBL_MIN)
            return value == 0 && parsed.ec == std::errc() && isZero(start) ? 0 : refuse();
        return value;
    }

    // The operator at the next token when it is one of ops, taken; else 0. "++" and "--" are the
    // script's own operators.
    char16_t take(std::string_view ops)
    {
        skipBlanks(text, i);
        if (refused || i >= text.size())
            return 0;
        const char16_t u = text[i].unicode();
        if (u > 0x7f || ops.find(char(u)) == std::string_view::npos)
            return 0;
        ++i;
        if ((u == '+' || u == '-') && i < text.size() && text[i].unicode() == u)
            return char16_t(refuse());
        return u;
    }

    // Whether the literal from start to here is all zero digits.
    bool isZero(int start) const
    {
        for (int k = start; k < i; ++k) {
            const char16_t u = text[k].unicode();
            if (u == 'e' || u == 'E')
                break;
            if (u >= '1' && u <= '9')
                return false;
        }
        return true;
    }

    double refuse()
    {
        refused = true;
        return 0;
    }

    const QString &text;
    int i = 0;
    int depth = 0;
    bool refused = false;
    std::string digits;
};

// What texts were already reported, by hash: bounded whatever a template holds.
void reportOnce(const QString &program)
{
    static std::mutex mutex;
    static std::unordered_set<uint> reported;
    const uint key = qHash(program);
    std::lock_guard<std::mutex> lock(mutex);
    if (reported.count(key))
        return;
    if (reported.size() >= 4096)
        reported.clear();
    reported.insert(key);
    qWarning().noquote() << QStringLiteral("formula is not a plain expression, counted as 0: %1")
                                .arg(program.left(200));
}

// The GUI thread's engine, kept by the application's owner until the application ends.
class Engine : public QObject
{
public:
    Engine();
    ~Engine() override;

    QScriptEngine script;
    // A runnable formula always gives the same result: a display pass evaluates each text once.
    QHash<QString, double> results;
};

Engine *sharedEngine = nullptr; // the one alive, or null

Engine::Engine()
    : QObject(ApplicationOwner::current())
{
    sharedEngine = this;
}

Engine::~Engine()
{
    sharedEngine = nullptr;
}

QScriptValue remainder(QScriptContext *context, QScriptEngine *)
{
    return std::fmod(context->argument(0).toNumber(), context->argument(1).toNumber());
}

} // namespace

bool isRunnable(const QString &program)
{
    if (program.size() > maxFormulaLength)
        return false;
    int depth = 0;
    int signs = 0;           // signs in a row in front of the coming operand
    bool operandNext = true; // a "/" here would open a regular expression
    int i = 0;
    const int n = program.size();
    while (true) {
        skipBlanks(program, i);
        if (i >= n)
            break;
        const char16_t u = program[i].unicode();
        if (isDigit(u) || (u == '.' && i + 1 < n && isDigit(program[i + 1].unicode()))) {
            if (!operandNext || !skipNumber(program, i))
                return false;
            operandNext = false;
            signs = 0;
            continue;
        }
        if (isWordChar(u)) {
            // Only Math.<function>( and Math.<constant>.
            if (!operandNext || readWord(program, i) != QLatin1String("Math"))
                return false;
            skipBlanks(program, i);
            if (i >= n || program[i] != QLatin1Char('.'))
                return false;
            ++i;
            skipBlanks(program, i);
            const QString member = readWord(program, i);
            skipBlanks(program, i);
            const bool call = i < n && program[i] == QLatin1Char('(');
            if (call ? !isListed(mathFunctions, member) : !isListed(mathConstants, member))
                return false;
            operandNext = call;
            if (call) {
                ++i;
                if (++depth > maxNesting)
                    return false;
            }
            signs = 0;
            continue;
        }
        // Character by character: the operators are ASCII, and this runs for every formula shown.
        auto startsHere = [&](std::string_view op) { return startsWith(program, i, op); };
        if (startsHere("//") || startsHere("/*"))
            return false;
        const auto op = std::find_if(allowedOperators.begin(), allowedOperators.end(), startsHere);
        if (op == allowedOperators.end())
            return false;
        // The longest punctuator the scanner would read here must be the allowed one: no "=",
        // "+=", "++", "--", ">>=" and the like.
        const int length = int(op->size());
        if (i + length < n) {
            const char16_t after = program[i + length].unicode();
            if (after == '=' && isListed(assigningOperators, *op))
                return false;
            if ((*op == "+" || *op == "-") && after == op->front())
                return false;
        }
        i += length;
        if (*op == "(") {
            if (!operandNext || ++depth > maxNesting)
                return false;
            signs = 0;
        } else if (*op == ")") {
            if (--depth < 0)
                return false;
            operandNext = false;
        } else if (operandNext) {
            // Only a sign or a negation can stand where an operand belongs.
            if ((*op != "+" && *op != "-" && *op != "!" && *op != "~") || ++signs > maxNesting)
                return false;
        } else {
            operandNext = true;
        }
    }
    return depth == 0;
}

std::optional<double> evaluateArithmetic(const QString &program)
{
    return Arithmetic(program).value();
}

double evaluateByScript(QScriptEngine &engine, const QString &program)
{
    QString text = program;
    if (program.contains(QLatin1Char('%'))) {
        const std::optional<QString> rewritten = rewriteRemainders(program);
        if (!rewritten)
            return 0; // no expression: the script would throw
        text = *rewritten;
        QScriptValue global = engine.globalObject();
        if (!global.property(QLatin1String(remainderFunction)).isFunction())
            global.setProperty(QLatin1String(remainderFunction), engine.newFunction(remainder, 2));
    }
    const QScriptValue value = engine.evaluate(text, QString(), 1);
    if (engine.hasUncaughtException()) {
        engine.clearExceptions();
        return 0;
    }
    return value.toNumber();
}

double evaluate(const QString &formula)
{
    const QCoreApplication *app = QCoreApplication::instance();
    const bool shared = app && QThread::currentThread() == app->thread();
    // Only runnable texts are kept, so a known text needs no second look.
    if (shared && sharedEngine) {
        const auto known = sharedEngine->results.constFind(formula);
        if (known != sharedEngine->results.constEnd())
            return known.value();
    }
    // What the script reads, so that what is checked is what it runs.
    const QString program = withoutByteOrderMarks(formula);
    if (!isRunnable(program)) {
        reportOnce(formula);
        return 0;
    }
    const std::optional<double> arithmetic = evaluateArithmetic(program);
    if (!shared) {
        if (arithmetic)
            return *arithmetic;
        QScriptEngine engine;
        return evaluateByScript(engine, program);
    }
    if (!sharedEngine)
        new Engine; // owned by the application's owner
    const double result =
        arithmetic ? *arithmetic : evaluateByScript(sharedEngine->script, program);
    if (sharedEngine->results.size() >= 8192)
        sharedEngine->results.clear();
    sharedEngine->results.insert(formula, result);
    return result;
}

void forgetResults()
{
    if (sharedEngine)
        sharedEngine->results.clear();
}

} // namespace vorn::formulaengine
