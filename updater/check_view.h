// How the version check shows its progress: the wizard's status line and progress bar.
#pragma once

#include <string>

namespace kelvane {

// Implemented by the wizard (Label6 and pgbCheck of its checking page) and by test fakes.
// Called on the thread that runs the check, while it blocks.
class CheckView {
public:
    virtual ~CheckView() = default;
    // The status line of the checking page (Label6).
    virtual void setCheckStatus(const std::string& text) = 0;
    // The position of the checking page's progress bar (pgbCheck; its maximum is 100).
    virtual void setCheckProgress(int position) = 0;
};

} // namespace kelvane
