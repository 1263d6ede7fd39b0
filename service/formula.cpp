/*
 * Reads and evaluates arithmetic formulas over "{{code}}" placeholders, and computes the amounts
 * of a statement's items from a tree of those items. Parser evaluates as it reads, one precedence
 * level per method, and asks a resolver callback for each placeholder's value. Tree places items
 * under their parents, indexes them by code key in breadth-first order, and then computes each
 * amount with an explicit stack. A memo map is shared across all codes, so each node is computed
 * at most once per Tree. The public functions at the end wrap these for evaluation, syntax
 * checking, placeholder extraction and code keys.
 */
#include "formula.h"

#include "jsonbody.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace kservice {

namespace {
// Given for a placeholder the resolver does not know and for a node read while still in progress.
// Every arithmetic step carries it on.
const double nan = std::numeric_limits<double>::quiet_NaN();

// ASCII letters only, as the client's code lookup does, whatever the locale.
std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Because '-' is a code character, "{{a-b}}" names the single code "a-b" and is not a subtraction.
bool isCodeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Reads "{{ code }}" at pos; returns the code and moves pos past it, or nullopt.
std::optional<std::string> readPlaceholder(const std::string &text, std::size_t &pos)
{
    // Fails without moving pos, so the caller can try another reading at the same place. Spaces
    // may sit on either side inside the braces: "{{ Net_Profit }}" yields "net_profit" and leaves
    // pos after the closing braces.
    if (text.compare(pos, 2, "{{") != 0)
        return std::nullopt;
    std::size_t i = pos + 2;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    const std::size_t start = i;
    while (i < text.size() && isCodeChar(text[i]))
        ++i;
    if (i == start)
        return std::nullopt;
    const std::string code = lowerAscii(text.substr(start, i - start));
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (text.compare(i, 2, "}}") != 0)
        return std::nullopt;
    pos = i + 2;
    return code;
}

// Evaluates while it reads: expression handles + and -, term handles * and /, and factor handles
// signs, brackets, placeholders and numbers. Each level works left to right. For "2+3*4",
// expression gets 2 from term, sees '+', and the next term multiplies 3 by 4, giving 14. The text
// and the resolver are held by reference, so both must outlive the parser.
class Parser
{
public:
    Parser(const std::string &text,
           const std::function<std::optional<double>(const std::string &)> &resolve)
        : text(text)
        , resolve(resolve)
    {}

    // formulaSyntax reads this after a failed parse to tell a too-deep formula from an unreadable
    // one.
    bool tooDeep = false; // the parse gave up past maxFormulaNesting

    std::optional<double> parse()
    {
        auto value = expression(0);
        skipSpace();
        // The whole text must be consumed. "1 2" stops before the 2 and fails, and an empty text
        // fails in factor.
        if (!value || pos != text.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace()
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
    }

    std::optional<double> expression(int depth)
    {
        auto left = term(depth);
        while (left) {
            skipSpace();
            if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-'))
                break;
            const char op = text[pos++];
            auto right = term(depth);
            if (!right)
                return std::nullopt;
            left = op == '+' ? *left + *right : *left - *right;
        }
        return left;
    }

    std::optional<double> term(int depth)
    {
        auto left = factor(depth);
        while (left) {
            skipSpace();
            if (pos >= text.size() || (text[pos] != '*' && text[pos] != '/'))
                break;
            const char op = text[pos++];
            auto right = factor(depth);
            if (!right)
                return std::nullopt;
            left = op == '*' ? *left * *right : *left / *right;
        }
        return left;
    }

    std::optional<double> factor(int depth)
    {
        // Only brackets and unary signs raise depth, and every recursion passes through here, so
        // this one check bounds the stack. A number inside 200 brackets still reads, while 201
        // brackets set tooDeep.
        if (depth > maxFormulaNesting) {
            tooDeep = true;
            return std::nullopt;
        }
        skipSpace();
        if (pos >= text.size())
            return std::nullopt;
        const char c = text[pos];
        // Signs stack, one level deeper each: "--3" reads as 3 and "-+3" as -3.
        if (c == '-' || c == '+') {
            ++pos;
            auto value = factor(depth + 1);
            if (!value)
                return std::nullopt;
            return c == '-' ? -*value : *value;
        }
        if (c == '(') {
            ++pos;
            auto value = expression(depth + 1);
            skipSpace();
            if (!value || pos >= text.size() || text[pos] != ')')
                return std::nullopt;
            ++pos;
            return value;
        }
        if (c == '{') {
            auto code = readPlaceholder(text, pos);
            if (!code)
                return std::nullopt;
            auto value = resolve(*code);
            return value ? *value : nan;
        }
        // strtod stops at the first character that cannot continue a number. "1.5*2" reads 1.5 and
        // leaves pos at the '*'.
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            // Read in place: a copy of the rest for every number made long formulas quadratic.
            const char *start = text.c_str() + pos;
            char *end = nullptr;
            errno = 0;
            const double value = std::strtod(start, &end);
            // A number out of range, such as 1e400, fails the parse instead of becoming infinity.
            if (end == start || errno == ERANGE)
                return std::nullopt;
            pos += static_cast<std::size_t>(end - start);
            return value;
        }
        return std::nullopt;
    }

    const std::string &text;
    const std::function<std::optional<double>(const std::string &)> &resolve;
    std::size_t pos = 0;
};

struct Node
{
    const StatementItem *item = nullptr;
    std::vector<Node *> children;
};

// Built and computed without recursion and in time linear in the items and their placeholders, so
// a deep or long chain sent by a client neither exhausts the worker's stack nor its time.
class Tree
{
public:
    Tree(const std::vector<StatementItem> &items, const std::function<void()> &checkpoint)
        : checkpoint(checkpoint)
    {
        nodes.reserve(items.size() + 1);
        nodes.push_back(std::make_unique<Node>()); // the invisible root, code ""
        attachAll(items);
        // Breadth-first order gives the lookup of the client: nearest to the root wins.
        std::deque<Node *> queue{nodes.front().get()};
        while (!queue.empty()) {
            Node *node = queue.front();
            queue.pop_front();
            // emplace keeps the first entry for a key. Codes that differ only in ASCII case or
            // surrounding spaces share one key, and among them the node reached first wins.
            if (node->item)
                byCode.emplace(codeKey(node->item->code), node);
            for (Node *child : node->children)
                queue.push_back(child);
        }
    }

    // A node already computed as a dependency of an earlier code is taken from the memo, not
    // computed again.
    std::map<std::string, double> amounts()
    {
        std::map<std::string, double> result;
        for (const auto &entry : byCode)
            result[entry.first] = amount(entry.second);
        return result;
    }

private:
    // Each node, served in pre-order, takes every still unplaced item whose trimmed parent code
    // equals its trimmed code, in list order: the first node served with a code takes them all.
    void attachAll(const std::vector<StatementItem> &items)
    {
        // Parent codes are matched trimmed but case-sensitively, unlike the lower-cased lookup
        // keys. Items whose parent is never reached, including items whose parents form a cycle,
        // get no node.
        std::map<std::string, std::vector<const StatementItem *>> byParent;
        for (const StatementItem &item : items)
            byParent[trimmedCopy(item.parentCode)].push_back(&item);
        // The walk starts at the root with key "", so items with an empty or blank parent code
        // become top-level.
        std::vector<std::pair<Node *, std::string>> stack{{nodes.front().get(), std::string()}};
        while (!stack.empty()) {
            auto [parent, key] = std::move(stack.back());
            stack.pop_back();
            const auto bucket = byParent.find(key);
            if (bucket == byParent.end())
                continue;
            for (const StatementItem *item : bucket->second) {
                nodes.push_back(std::make_unique<Node>());
                nodes.back()->item = item;
                parent->children.push_back(nodes.back().get());
            }
            // Erasing the bucket is what lets only the first node with a code take the children.
            byParent.erase(bucket);
            // Children are pushed in reverse so the first child is popped first, which gives
            // pre-order in list order.
            for (auto child = parent->children.rbegin(); child != parent->children.rend(); ++child)
                stack.emplace_back(*child, trimmedCopy((*child)->item->code));
        }
    }

    static std::string trimmedCopy(const std::string &text)
    {
        const auto first = text.find_first_not_of(" \t\r\n\v\f");
        if (first == std::string::npos)
            return {};
        return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
    }

    Node *nodeOf(const std::string &code) const
    {
        const auto found = byCode.find(code);
        return found == byCode.end() ? nullptr : found->second;
    }

    std::vector<Node *> dependencies(const Node *node) const
    {
        std::vector<Node *> deps;
        if (!node->item)
            return deps;
        // Mode 0 depends on the children and mode 2 on the nodes its placeholders name; other
        // modes depend on nothing. A repeated placeholder, as in "{{a}}+{{a}}", lists its node
        // twice, and the second visit finds it already computed.
        if (node->item->computeMode == 0) {
            deps = node->children;
        } else if (node->item->computeMode == 2) {
            for (const std::string &code : formulaCodes(node->item->formula))
                if (Node *found = nodeOf(code))
                    deps.push_back(found);
        }
        return deps;
    }

    // A node still being computed is part of a cycle: it counts as NaN, which every operation
    // carries on, so each member of a cycle and all that depends on it is NaN whatever the entry.
    double known(const Node *node) const
    {
        const auto found = computed.find(node);
        return found == computed.end() ? nan : found->second;
    }

    double compute(const Node *node) const
    {
        if (!node->item)
            return 0;
        switch (node->item->computeMode) {
        case 0: {
            double value = 0;
            for (const Node *child : node->children)
                value = child->item->plusSign ? value + known(child) : value - known(child);
            return value;
        }
        case 1:
            return node->item->value;
        case 2: {
            const auto result =
                evaluateFormula(node->item->formula, [this](const std::string &code) {
                    const Node *found = nodeOf(code);
                    // Inside a statement, a code with no node counts as 0, unlike the NaN that
                    // evaluateFormula gives for an unknown placeholder.
                    return std::optional<double>(found ? known(found) : 0.0);
                });
            return result ? *result : 0.0; // the client's script engine gives 0 for a bad formula
        }
        default:
            return 0;
        }
    }

    // Walks depth-first without recursion. Each frame keeps its dependency list and a cursor and
    // descends into the next dependency that is neither computed nor in progress. It computes the
    // node once all its dependencies have been visited.
    double amount(Node *start)
    {
        if (const auto done = computed.find(start); done != computed.end())
            return done->second;
        struct Frame
        {
            Node *node;
            std::vector<Node *> deps;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        const auto enter = [&](Node *node) {
            inProgress.insert(node);
            stack.push_back(Frame{node, dependencies(node)});
        };
        enter(start);
        while (!stack.empty()) {
            // A long formula counts as many steps, so that a statement of them is checked too.
            const StatementItem *item = stack.back().node->item;
            // For example, a 640-byte formula adds 1 + 10 = 11 steps each time its frame comes up.
            steps += 1 + (item && item->computeMode == 2 ? item->formula.size() / 64 : 0);
            if (checkpoint && steps >= nextCheck) {
                nextCheck = steps + 4096;
                checkpoint();
            }
            // top is taken after the checkpoint and is not used after enter, because enter's
            // push_back may move the frames.
            Frame &top = stack.back();
            if (top.next < top.deps.size()) {
                Node *dep = top.deps[top.next++];
                if (!computed.count(dep) && !inProgress.count(dep))
                    enter(dep);
                continue;
            }
            computed[top.node] = compute(top.node);
            inProgress.erase(top.node);
            stack.pop_back();
        }
        return computed[start];
    }

    // Held by reference, so the Tree must not outlive the function it was built with.
    const std::function<void()> &checkpoint;
    std::size_t steps = 0;
    std::size_t nextCheck = 4096;
    // Each node sits behind a unique_ptr, so the raw pointers in children, byCode and the maps
    // stay valid as the vector grows.
    std::vector<std::unique_ptr<Node>> nodes;
    std::map<std::string, Node *> byCode;
    std::unordered_set<const Node *> inProgress;
    std::unordered_map<const Node *, double> computed;
};
} // namespace

std::optional<double>
evaluateFormula(const std::string &formula,
                const std::function<std::optional<double>(const std::string &)> &resolve)
{
    return Parser(formula, resolve).parse();
}

FormulaSyntax formulaSyntax(const std::string &formula)
{
    // Every placeholder resolves to 1, so only the shape of the formula decides the answer.
    const std::function<std::optional<double>(const std::string &)> known =
        [](const std::string &) { return std::optional<double>(1.0); };
    Parser parser(formula, known);
    if (parser.parse())
        return FormulaSyntax::Readable;
    return parser.tooDeep ? FormulaSyntax::TooDeep : FormulaSyntax::Unreadable;
}

std::vector<std::string> formulaCodes(const std::string &formula)
{
    std::vector<std::string> codes;
    // Tries a placeholder at each position and steps one character on when none starts there.
    // Codes keep their order and repeats: "{{A}}*{{b}}+{{a}}" gives a, b, a.
    for (std::size_t pos = 0; pos < formula.size();) {
        std::size_t at = pos;
        if (auto code = readPlaceholder(formula, at)) {
            codes.push_back(*code);
            pos = at;
        } else {
            ++pos;
        }
    }
    return codes;
}

std::string codeKey(const std::string &code)
{
    const auto first = code.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return {};
    const auto last = code.find_last_not_of(" \t\r\n\v\f");
    // For example, "  Net-Profit\t" becomes "net-profit", and a blank code becomes "".
    return lowerAscii(code.substr(first, last - first + 1));
}

std::size_t formulaLength(const std::string &formula)
{
    return utf16Length(formula);
}

std::map<std::string, double> statementAmounts(const std::vector<StatementItem> &items,
                                               const std::function<void()> &checkpoint)
{
    return Tree(items, checkpoint).amounts();
}

} // namespace kservice
