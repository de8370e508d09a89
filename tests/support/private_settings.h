// Points QSettings' user scope at a fresh temporary folder for the lifetime of the object, so
// that window tests never read or write the settings of the person (or machine) running them.
// Create it before the first QSettings object of the test program.
#pragma once

#include "tests/support/temp_folder.h"

namespace testsupport {

class PrivateSettings {
public:
    PrivateSettings();
    ~PrivateSettings();
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

    const TempFolder& folder() const { return folder_; }

private:
    TempFolder folder_;
};

} // namespace testsupport
