#pragma once

#include <memory>
#include <utility>

namespace vorn {

class WriteTarget;

// A window whose writes go into what its opener shows (a list), so that the opener learns when
// they have settled or may have been made unanswered. None given: its writes go into nothing.
class TargetWriter
{
public:
    void setWriteTarget(std::shared_ptr<WriteTarget> target) { into = std::move(target); }
    const std::shared_ptr<WriteTarget> &writeTarget() const { return into; }

protected:
    TargetWriter() = default;
    ~TargetWriter() = default;

private:
    std::shared_ptr<WriteTarget> into;
};

} // namespace vorn
