#include "engine/core/fonts.h"

#include <QFontDatabase>
#include <QStringList>
#include <algorithm>
#include <mutex>

namespace engine {

void installFontFallbacks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Families that Chinese Windows templates name; Linux has none of them.
        static const char* const kWindowsChineseFamilies[] = {
            "宋体",        "新宋体",      "黑体",    "楷体",    "仿宋",     "微软雅黑",
            "SimSun",      "NSimSun",     "SimHei",  "KaiTi",   "FangSong", "Microsoft YaHei",
            "楷体_GB2312", "仿宋_GB2312", "MS Song", "MingLiU", "PMingLiU", "新細明體",
        };
        for (const char* family : kWindowsChineseFamilies)
            QFont::insertSubstitution(QString::fromUtf8(family),
                                      QString::fromUtf8(kCjkFallbackFamily));
    });
}

namespace {

// Whether `family` names an installed family (not a fontconfig alias such as "Sans").
bool isInstalledFamily(const QString& family) {
    static const QStringList installed = QFontDatabase::families();
    return installed.contains(family, Qt::CaseInsensitive);
}

} // namespace

QFont toQFont(const Font& font, double pointScale) {
    installFontFallbacks();
    QFont qfont;
    const QString family = QString::fromUtf8(font.family);
    if (isInstalledFamily(family)) {
        // An explicit fallback for the characters the family lacks.
        qfont.setFamilies(QStringList{family, QString::fromUtf8(kCjkFallbackFamily)});
    } else {
        // Aliases and unknown names go through fontconfig, whose fallback list for Han script
        // holds the CJK family as well (a fallback list here would skip the alias).
        qfont.setFamily(family);
    }
    const double size = font.size > 0 ? font.size : 10.0;
    qfont.setPointSizeF(std::max(0.1, size * pointScale));
    qfont.setBold(font.bold);
    qfont.setItalic(font.italic);
    qfont.setUnderline(font.underline);
    qfont.setHintingPreference(QFont::PreferNoHinting);
    qfont.setStyleStrategy(QFont::PreferAntialias);
    return qfont;
}

} // namespace engine
