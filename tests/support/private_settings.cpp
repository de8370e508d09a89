/*
 * Redirects user-scope QSettings for the INI and native formats separately, since setPath covers
 * one format and scope per call.
 */
#include "tests/support/private_settings.h"

#include <QSettings>

namespace testsupport {

PrivateSettings::PrivateSettings() {
    const QString path = QString::fromStdString(folder_.path().string());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
}

PrivateSettings::~PrivateSettings() = default;

} // namespace testsupport
