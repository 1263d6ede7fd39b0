#include "partreader.h"

#include <QIODevice>

#include <vector>

namespace vorn::tool {

namespace {

// Follows the markup a code unit at a time, just far enough to see how deep elements nest and how
// long the reader would have to hold one piece of it.
class MarkupGuard
{
public:
    // False, with the reason, once the part is refused.
    bool take(uint unit);
    QString fault;
    int unitBytes = 1; // 2 in a part written in UTF-16

private:
    enum State { Text, Open, StartTag, Quoted, EndTag, Bang, Comment, Section, Instruction };
    bool refuse(const QString &why);
    void close();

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
        if (unit == '>' && previous == '?')
            state = Text;
        break;
    }
    beforePrevious = previous;
    previous = unit;
    return true;
}

} // namespace

// The part's bytes as the reader asks for them, each looked at by the guard on the way. A part in
// UTF-16 is followed by its code units, whose bytes alone could look like markup.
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

    std::unique_ptr<ZipMember> member;
    MarkupGuard guard;
    qint64 seen = 0;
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
    for (qint64 i = 0; i < size; ++i, ++seen) {
        const uint byte = uchar(data[i]);
        if (guard.unitBytes == 2 || seen == 0) {
            if (pending < 0) {
                pending = int(byte);
                continue;
            }
        } else if (seen == 1) {
            const uint first = uint(pending);
            pending = -1;
            bigEndian = (first == 0xFE && byte == 0xFF) || (first == 0 && byte == '<');
            if (bigEndian || (first == 0xFF && byte == 0xFE) || (first == '<' && byte == 0))
                guard.unitBytes = 2;
            const bool taken = guard.unitBytes == 2
                                   ? guard.take(bigEndian ? first << 8 | byte : byte << 8 | first)
                                   : guard.take(first) && guard.take(byte);
            if (!taken) {
                fault = guard.fault;
                return false;
            }
            continue;
        }
        uint unit = byte;
        if (guard.unitBytes == 2) {
            unit = bigEndian ? uint(pending) << 8 | byte : byte << 8 | uint(pending);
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
