/*
 * Produces the style sheet text that each evaluation dialog sets on itself, so that it reaches the
 * dialog's child widgets too. Rules by type give the common look, and rules by object name, such
 * as the one for btnSubmit, override them for single widgets; a widget renamed in a form loses its
 * rule.
 */
#pragma once

#include <QString>

// The look shared by the two evaluation dialogs (dialog-wide style sheet).
inline QString zmLessonEnvalueStyle(const char *rootName)
{
    // arg puts the root's name in place of %1, so "rootView" gets the white background and round
    // border. The rule for the disabled button follows the hover rule because the later of two
    // equally specific rules wins.
    return QStringLiteral(
               "QWidget { font-family: \"微软雅黑\"; font-size: 14px; color: rgb(81,90,110); }\n"
               "#%1 { background-color: #ffffff; border: 1px solid #cccccc; border-radius: 8px; }\n"
               "#scrollArea, #contentView { background-color: #ffffff; }\n"
               "#labelUserName { background-color: rgb(199,194,226); border-radius: 15px;"
               " padding-left: 20px; padding-right: 20px; }\n"
               "#labelLessonName { background-color: rgb(199,194,226); border-radius: 15px;"
               " padding-left: 5px; padding-right: 5px; }\n"
               "#labelTitle { font-size: 18px; }\n"
               "#btnClose { border: none; border-image: url(:/image/icon_windows_close.png); }\n"
               "#line { border: none; background-color: #cccccc; margin-left: 10px; margin-right: 10px; }\n"
               "QComboBox { background-color: rgba(255,255,255,0.5); border: 1px solid #dcdcdc; border-radius: 5px;"
               " font-family: \"微软雅黑\"; font-size: 12px; color: #1b1b1b; min-width: 100px; padding-left: 8px; }\n"
               "QComboBox::drop-down { border: none; width: 24px; }\n"
               "QComboBox::down-arrow { image: url(:/image/icon_menu_triangle.png); }\n"
               "QLineEdit { border: none; border-bottom: 1px solid #cccccc; background: transparent; }\n"
               "QTextEdit { background: transparent; border: 1px solid #cccccc; border-radius: 8px; }\n"
               "#btnSubmit { background-color: rgb(45,140,240); color: #ffffff; border: none; border-radius: 8px; }\n"
               "#btnSubmit:hover { background-color: rgba(45,140,240,0.8); }\n"
               "#btnSubmit:disabled { background-color: #cccccc; }\n")
        .arg(QLatin1String(rootName));
}
