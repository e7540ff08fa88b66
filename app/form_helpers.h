#pragma once
// Small pieces the window's files share.
#include "activity/log_format.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QString>

#include <string>
#include <string_view>

namespace app::form {

inline QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string s(const QString& t) { return t.toStdString(); }

// White text on `background`, as the two status labels show it.
inline void colourLabel(QLabel* label, QColor background)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    label->setAutoFillBackground(true);
}

// Sets a list's selected index; a number outside its items selects nothing.
inline void selectIndex(QComboBox* box, int index)
{
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

inline QString applicationTitleText()
{
    return q(activity::applicationTitle(s(QCoreApplication::applicationFilePath())));
}

}  // namespace app::form
