#include "partreader.h"

#include <QIODevice>
#include <QTextCodec>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace vorn::tool {

namespace {

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\n');
}

// Follows the markup a code unit at a time, just far enough to see how deep elements nest and how
// long the reader would have to hold one piece of it.
class MarkupGuard
{
public:
    // False, with the reason, once the part is refused.
    bool take(uint unit);
    QString fault;
    int unitBytes = 1;           // 2 in a part written in UTF-16
    QTextCodec *codec = nullptr; // the one the reader takes from the part's first bytes

private:
    enum State { Text, Open, StartTag, Quoted, EndTag, Bang, Comment, Section, Instruction };
    bool refuse(const QString &why);
    void close();
    bool judgeDeclaration();

    // The reader decodes the rest of the part anew in any encoding the XML declaration names
    // other than its own, which the guard would not follow.
    QString declaration; // an instruction that may be the XML declaration, as far as it came
    bool inDeclaration = false;

    State state = Text;
    std::vector<int> elements; // the attributes of each element open around the reader
    int attributes = 0;        // theirs together
    qint64 run = 0; // code units since the last tag began, comments and sections included
    uint quote = 0;
    uint previous = 0;
    uint beforePrevious = 0;
};

bool MarkupGuard::refuse(const QString &why)
{
    fault = why;
    return false;
}

void MarkupGuard::close()
{
    attributes -= elements.back();
    elements.pop_back();
}

bool MarkupGuard::judgeDeclaration()
{
    const auto isNameOfCodec = [](const QString &name) {
        return !name.isEmpty() && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
            return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('.') ||
                                          c == QLatin1Char('_') || c == QLatin1Char('-'));
        });
    };
    const QString malformed = QStringLiteral("XML声明有误");
    const int end = declaration.size() - 1; // the "?" before ">"
    int i = 3;                              // past "xml"
    while (true) {
        while (i < end && isSpace(declaration.at(i)))
            ++i;
        if (i >= end)
            return true;
        const int nameStart = i;
        while (i < end && !isSpace(declaration.at(i)) && declaration.at(i) != QLatin1Char('='))
            ++i;
        const QString name = declaration.mid(nameStart, i - nameStart);
        while (i < end && isSpace(declaration.at(i)))
            ++i;
        if (i >= end || declaration.at(i) != QLatin1Char('='))
            return refuse(malformed);
        ++i;
        while (i < end && isSpace(declaration.at(i)))
            ++i;
        if (i >= end ||
            (declaration.at(i) != QLatin1Char('"') && declaration.at(i) != QLatin1Char('\'')))
            return refuse(malformed);
        const QChar quote = declaration.at(i++);
        const int valueStart = i;
        while (i < end && declaration.at(i) != quote)
            ++i;
        if (i >= end)
            return refuse(malformed);
        const QString value = declaration.mid(valueStart, i - valueStart);
        ++i;
        if (name.contains(QLatin1String("encoding"), Qt::CaseInsensitive) &&
            (!isNameOfCodec(value) || QTextCodec::codecForName(value.toLatin1()) != codec))
            return refuse(QStringLiteral("XML声明的编码“%1”不是所用的编码").arg(value.left(40)));
    }
}

bool MarkupGuard::take(uint unit)
{
    if (++run * unitBytes > PartReader::maxMarkupBytes)
        return refuse(QStringLiteral("一段文字或标记超过%1字节").arg(PartReader::maxMarkupBytes));
    switch (state) {
    case Text:
        if (unit == '<') {
            state = Open;
            run = 0;
        }
        break;
    case Open:
        if (unit == '/') {
            state = EndTag;
        } else if (unit == '?') {
            state = Instruction;
            declaration.clear();
            inDeclaration = true;
        } else if (unit == '!') {
            state = Bang;
        } else {
            state = StartTag;
            if (int(elements.size()) == PartReader::maxDepth)
                return refuse(QStringLiteral("元素嵌套超过%1层").arg(PartReader::maxDepth));
            elements.push_back(0);
        }
        break;
    case StartTag:
        if (unit == '"' || unit == '\'') {
            quote = unit;
            state = Quoted;
            ++elements.back();
            if (++attributes > PartReader::maxAttributes)
                return refuse(QStringLiteral("元素及其外层元素的属性超过%1个")
                                  .arg(PartReader::maxAttributes));
        } else if (unit == '>') {
            if (previous == '/')
                close();
            state = Text;
        }
        break;
    case Quoted:
        if (unit == quote)
            state = StartTag;
        break;
    case EndTag:
        if (unit == '>') {
            if (!elements.empty())
                close();
            state = Text;
        }
        break;
    case Bang:
        if (unit == '-')
            state = Comment;
        else if (unit == '[')
            state = Section;
        else
            return refuse(QStringLiteral("含有文档类型声明"));
        break;
    case Comment:
        if (unit == '>' && previous == '-' && beforePrevious == '-')
            state = Text;
        break;
    case Section:
        if (unit == '>' && previous == ']' && beforePrevious == ']')
            state = Text;
        break;
    case Instruction:
        if (unit == '>' && previous == '?') {
            state = Text;
            if (inDeclaration && declaration.size() >= 4 && !judgeDeclaration())
                return false;
            inDeclaration = false;
        } else if (inDeclaration) {
            declaration += QChar(ushort(unit));
            // "xml" and a blank or the "?" of the end
            if (declaration.size() == 4)
                inDeclaration =
                    declaration.leftRef(3).compare(QLatin1String("xml"), Qt::CaseInsensitive) ==
                        0 &&
                    (isSpace(declaration.at(3)) || declaration.at(3) == QLatin1Char('?'));
        }
        break;
    }
    beforePrevious = previous;
    previous = unit;
    return true;
}

} // namespace

// The part's bytes as the reader asks for them, each looked at by the guard on the way. The
// reader takes its encoding from the first four bytes as here; a part in UTF-16 is followed by its
// code units, whose bytes alone could look like markup. Workbook parts are written in UTF-8 or
// UTF-16: one in UTF-32 is refused, as the guard would not follow it.
class PartReader::Device : public QIODevice
{
public:
    explicit Device(std::unique_ptr<ZipMember> member)
        : member(std::move(member))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

    QString fault;

protected:
    qint64 readData(char *data, qint64 size) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool look(const char *data, qint64 size);
    bool chooseEncoding();
    bool follow(const char *data, qint64 size);

    std::unique_ptr<ZipMember> member;
    MarkupGuard guard;
    QByteArray head; // the first bytes, until there are four
    bool bigEndian = false;
    int pending = -1; // the first byte of a UTF-16 code unit split between two reads
};

qint64 PartReader::Device::readData(char *data, qint64 size)
{
    if (!fault.isEmpty())
        return -1;
    const qint64 got = member->read(data, size);
    if (got < 0) {
        fault = QStringLiteral("压缩数据损坏");
        return -1;
    }
    return look(data, got) ? got : -1;
}

bool PartReader::Device::look(const char *data, qint64 size)
{
    if (guard.codec)
        return follow(data, size);
    const qint64 taken = std::min(size, qint64(4 - head.size()));
    head.append(data, int(taken));
    if (head.size() < 4)
        return true;
    return chooseEncoding() && follow(head.constData(), head.size()) &&
           follow(data + taken, size - taken);
}

bool PartReader::Device::chooseEncoding()
{
    const auto starts = [&](std::initializer_list<uchar> bytes) {
        int i = 0;
        for (const uchar byte : bytes) {
            if (uchar(head.at(i++)) != byte)
                return false;
        }
        return true;
    };
    if (starts({0, 0, 0xFE, 0xFF}) || starts({0xFF, 0xFE, 0, 0}) || starts({'<', 0, 0, 0}) ||
        starts({0, 0, 0, '<'})) {
        fault = QStringLiteral("以UTF-32编码，不是UTF-8或UTF-16");
        return false;
    }
    int mib = 106; // UTF-8
    if (starts({0xFE, 0xFF}) || starts({0xFF, 0xFE}))
        mib = 1015; // UTF-16 by its byte-order mark
    else if (starts({'<', 0}))
        mib = 1014; // UTF-16LE
    else if (starts({0, '<'}))
        mib = 1013; // UTF-16BE
    guard.codec = QTextCodec::codecForMib(mib);
    if (mib != 106)
        guard.unitBytes = 2;
    bigEndian = mib == 1013 || starts({0xFE, 0xFF});
    return true;
}

bool PartReader::Device::follow(const char *data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        uint unit = uchar(data[i]);
        if (guard.unitBytes == 2) {
            if (pending < 0) {
                pending = int(unit);
                continue;
            }
            unit = bigEndian ? uint(pending) << 8 | unit : unit << 8 | uint(pending);
            pending = -1;
        }
        if (!guard.take(unit)) {
            fault = guard.fault;
            return false;
        }
    }
    return true;
}

PartReader::PartReader(const ZipArchive &zip, const QString &part, qint64 maxBytes)
    : name(part)
{
    std::unique_ptr<ZipMember> member = zip.open(part, maxBytes);
    if (!member)
        return;
    device = std::make_unique<Device>(std::move(member));
    reader.setDevice(device.get());
}

PartReader::~PartReader() = default;

QString PartReader::fault() const
{
    if (device && !device->fault.isEmpty())
        return QStringLiteral("%1：%2").arg(name, device->fault);
    if (reader.hasError())
        return QStringLiteral("%1第%2行第%3列的XML有误")
            .arg(name)
            .arg(reader.lineNumber())
            .arg(reader.columnNumber());
    return QString();
}

} // namespace vorn::tool
