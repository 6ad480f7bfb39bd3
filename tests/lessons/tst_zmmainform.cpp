// The main window form: the widgets the window and its controllers look up,
// its texts in both languages, and every picture the forms of the lesson
// lists name.
#include "zmtestmain.h"
#include "ui_zmlessondateitem.h"
#include "ui_zmlessonlistitem.h"
#include "ui_zmmainwidget.h"

#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTranslator>

// The forms are set up on a bare QDialog or QWidget rather than on the program's own window
// classes, so what these tests see comes from the form data, the resources and the translations
// alone. Each test builds its own copies, so no state passes from one row or test to the next.
class TestZmMainForm : public QObject
{
    Q_OBJECT

private slots:
    // One row stands for one widget: the object name as written in the form and the exact class it
    // must have. Such names are plain strings, so renaming a widget in the form still compiles
    // wherever it is looked up by name; these rows are what notices it.
    void objectNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        // Names are listed exactly as the form spells them, odd ones such as "stakedWidget"
        // included. Correcting a spelling here without changing the form makes that row fail.
        const QList<QPair<const char *, const char *>> table{
            // window, navigation column and title bar
            {"centralWidget", "QWidget"}, {"mainWidget", "QWidget"}, {"left", "QWidget"}, {"widget_4", "QWidget"},
            {"avatarWidget", "QWidget"}, {"txtUserName", "QLabel"}, {"btnLesson", "QRadioButton"},
            {"btnClearCaches", "QRadioButton"}, {"btnMaterial", "QRadioButton"}, {"btnSettings", "QRadioButton"},
            {"timeLabel", "QLabel"}, {"txtVersion", "QLabel"}, {"right", "QWidget"}, {"title", "QWidget"},
            {"btnMin", "QPushButton"}, {"verticalWidget", "QWidget"}, {"btnRefresh", "QPushButton"},
            {"btnClose", "QPushButton"}, {"body", "QWidget"}, {"stakedWidget", "QStackedWidget"},
            // lesson page
            {"pageCourse", "QWidget"}, {"page_1", "QWidget"}, {"txtTitle", "QLabel"}, {"dateWidget", "QWidget"},
            {"btnPreWeek", "QPushButton"}, {"listDate", "QListWidget"}, {"btnNextWeek", "QPushButton"},
            {"stkCourse", "QStackedWidget"}, {"stkHasCourse", "QWidget"}, {"listCourse", "QListWidget"},
            {"stkNoCourse", "QWidget"}, {"widget_10", "QWidget"}, {"widget_11", "QWidget"}, {"widget_12", "QWidget"},
            {"label", "QLabel"},
            // supervisor's course table
            {"pageJianKe", "QWidget"}, {"verticalWidget1", "QWidget"}, {"labelSuperTime", "QLabel"},
            {"horizontalWidget", "QWidget"}, {"btnUnstart", "QPushButton"}, {"label_12", "QLabel"},
            {"btnInCourse", "QPushButton"}, {"label_13", "QLabel"}, {"btnLeave", "QPushButton"}, {"label_14", "QLabel"},
            {"btnUnCome", "QPushButton"}, {"label_15", "QLabel"}, {"lineEditSearch", "QLineEdit"},
            {"comboBoxSearch", "QComboBox"}, {"btnSuperRefresh", "QPushButton"}, {"horizontalWidget1", "QWidget"},
            {"label_16", "QLabel"}, {"label_17", "QLabel"}, {"label_18", "QLabel"}, {"label_19", "QLabel"},
            {"label_20", "QLabel"}, {"superListView", "QListView"},
            // profile page
            {"pageUserInfo", "QWidget"}, {"label_2", "QLabel"}, {"label_3", "QLabel"}, {"lineEditChName", "QLineEdit"},
            {"label_4", "QLabel"}, {"lineEditEnName", "QLineEdit"}, {"label_5", "QLabel"}, {"comboBoxYear", "QComboBox"},
            {"comboBoxMonth", "QComboBox"}, {"comboBoxDay", "QComboBox"}, {"label_6", "QLabel"}, {"label_7", "QLabel"},
            {"radioMan", "QRadioButton"}, {"radioWoman", "QRadioButton"}, {"label_8", "QLabel"}, {"labelLevel", "QLabel"},
            {"label_10", "QLabel"}, {"comboBoxProvince", "QComboBox"}, {"comboBoxCity", "QComboBox"},
            {"comboBoxDistric", "QComboBox"}, {"lineEditAddress", "QLineEdit"}, {"label_11", "QLabel"},
            {"lineEditSchool", "QLineEdit"}, {"gradeCombox", "QComboBox"}, {"userAvatarWidget", "QWidget"},
            {"btnModifyAvatar", "QPushButton"}, {"btnSave", "QPushButton"}, {"btnCancel", "QPushButton"},
            // lesson preparation overlay
            {"loadingWidget", "QWidget"}, {"btnCancelEnter", "QPushButton"}, {"loadingLabel", "QLabel"},
        };
        // The name serves twice, as the row's tag in the test output and as the value searched
        // for, so a failing row says which widget is concerned.
        for (const auto &row : table)
            QTest::newRow(row.first) << QString::fromLatin1(row.first) << QString::fromLatin1(row.second);
    }

    void objectNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QDialog window;
        Ui::ZmMainWidget form;
        form.setupUi(&window);
        // The search is recursive and returns every match, so a size of 1 proves both that the
        // widget exists and that no second one shares its name. A plain findChild would return the
        // first of two and hide the duplicate.
        const QList<QWidget *> found = window.findChildren<QWidget *>(name);
        QCOMPARE(found.size(), 1);
        // Reached with exactly one match, because a failed QCOMPARE leaves the function first. The
        // meta object names the exact class, so a widget promoted to a subclass fails here
        // although a cast to the base class would succeed.
        QCOMPARE(QString::fromLatin1(found.first()->metaObject()->className()), className);
    }

    // The build leaves the course table current, the loading overlay above
    // everything but the title bar, and the texts of the form.
    void buildState()
    {
        QDialog window;
        Ui::ZmMainWidget form;
        form.setupUi(&window);
        // The dialog had no name of its own; setupUi gives it the form's, which style sheet
        // selectors and lookups by name depend on.
        QCOMPARE(window.objectName(), QStringLiteral("ZmMainWidget"));
        QCOMPARE(window.size(), QSize(1020, 660));
        QCOMPARE(form.stakedWidget->currentWidget(), form.pageJianKe);
        // Together with the next line this pins page positions as well as names: inserting or
        // moving a page in the form would shift the indexes 0 and 2 and break code that switches
        // pages by number.
        QCOMPARE(form.stakedWidget->widget(0), form.pageCourse);
        QCOMPARE(form.stakedWidget->widget(2), form.pageUserInfo);
        QCOMPARE(form.stkCourse->currentWidget(), form.stkHasCourse);
        QCOMPARE(form.stkCourse->widget(1), form.stkNoCourse);
        // Siblings are painted in child order with the last one on top, so the overlay covers the
        // other children only while it stays the last child of the window.
        QCOMPARE(window.children().last(), form.loadingWidget);
        // The overlay starts at 40 and is 615 high, so it ends at 655 and leaves 5 pixels of the
        // 660 high window below it.
        QCOMPARE(form.loadingWidget->geometry(), QRect(0, 40, 1020, 615));
        // Holds as long as the title bar asks for at most 40 pixels. A taller minimum in the form
        // would let the overlay cover part of the bar.
        QVERIFY(form.loadingWidget->geometry().top() >= form.title->minimumHeight());
        QCOMPARE(form.comboBoxSearch->count(), 4);
        QCOMPARE(form.comboBoxSearch->itemText(3), QStringLiteral("课程"));
        QCOMPARE(form.lineEditAddress->placeholderText(), QStringLiteral("具体地址"));
        QCOMPARE(form.label_3->text(), QStringLiteral("中文姓名："));
        // Radio buttons exclude their siblings by default. With that switched off here, checking
        // another button does not uncheck this one, so the checked state has to be managed in
        // code.
        QVERIFY(!form.btnLesson->autoExclusive());
        QVERIFY(!form.btnMaterial->isCheckable());
        QVERIFY(form.lineEditChName->isReadOnly());
        QCOMPARE(form.btnNextWeek->size(), QSize(50, 80));
        QCOMPARE(form.avatarWidget->minimumSize(), QSize(80, 80));
    }

    // The expected list has the same order as the list gathered in texts(), and both must change
    // together. Leading blanks, as in " Materials", belong to the text. The last two entries are
    // equal in both rows, so the Chinese catalogue has to leave them in English.
    void texts_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QStringList>("expected"); // title, lesson, clear, material, settings, label, loading
        QTest::newRow("english") << false
            << QStringList{"Schedule", "Lesson List", "Clear Files", " Materials", " Settings", "Have a good day !", "Loading..."};
        QTest::newRow("chinese") << true
            << QStringList{"课表", "课程列表", "清理缓存", "课件", " 设备检测", "Have a good day !", "Loading..."};
    }

    void texts()
    {
        QFETCH(bool, chinese);
        QFETCH(QStringList, expected);
        QTranslator translator;
        if (chinese) {
            QVERIFY(translator.load(QStringLiteral(":/language_CN.qm")));
            // Installed before setupUi because the form fetches its texts once, while it is being
            // set up. A bare QDialog does not fetch them again when a translator arrives later.
            QCoreApplication::installTranslator(&translator);
        }
        QDialog window;
        Ui::ZmMainWidget form;
        form.setupUi(&window);
        // Texts are copied out while the translator is installed and compared only after it has
        // been removed, so a failed comparison, which leaves the function at once, has nothing
        // left to undo.
        const QStringList shown{window.windowTitle(), form.btnLesson->text(), form.btnClearCaches->text(),
                                form.btnMaterial->text(), form.btnSettings->text(), form.label->text(),
                                form.loadingLabel->text()};
        // In the English row nothing was installed; removing an unknown translator merely returns
        // false.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, expected);
        // Compared in both rows, so these three texts must read the same whether or not the
        // Chinese catalogue is loaded.
        QCOMPARE(form.labelSuperTime->text(), QStringLiteral("2017年9月12"));
        QCOMPARE(form.txtVersion->text(), QStringLiteral("v2.9.0"));
        QCOMPARE(form.btnSave->text(), QStringLiteral("保存"));
    }

    // The card's texts in the Chinese catalogue, and those of QObject that
    // the card uses for its button.
    void cardTexts()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/language_CN.qm")));
        QCoreApplication::installTranslator(&translator);
        QWidget card;
        Ui::ZmLessonListItem form;
        form.setupUi(&card);
        // Ten texts come from the card's widgets and three from QObject::tr, which looks them up
        // in the QObject context instead of the form's. Hence the button's own text and the
        // translation of "Enter" are separate entries with different results.
        const QStringList shown{form.label->text(), form.label_3->text(), form.btnPpt->text(), form.btnPrew->text(),
                                form.btnRecord->text(), form.btnDownload->text(), form.btnDelete->text(),
                                form.label_2->text(), form.label_4->text(), form.btnEnter->text(),
                                QObject::tr("Enter"), QObject::tr("Finish"), QObject::tr("Do you want to delete this PPT ?")};
        QCoreApplication::removeTranslator(&translator);
        // The extra parentheses keep the commas inside the braces from being taken as separate
        // macro arguments.
        QCOMPARE(shown, (QStringList{"本地时间 : ", "北京时间 : ", "预览课件", "课前点读", "录屏回放", "下载课件", "删除课件",
                                     "课程等级：", "课程成员：", "未开始", "进入课堂", "课程结束", "是否删除该PPT？"}));
    }

    // Every picture the forms name, and those the card's code names, resolve
    // in each of the three spellings used for resources.
    void resourcesResolve()
    {
        QDialog window;
        Ui::ZmMainWidget mainForm;
        mainForm.setupUi(&window);
        QWidget card;
        Ui::ZmLessonListItem cardForm;
        cardForm.setupUi(&card);
        QWidget cell;
        Ui::ZmLessonDateItem cellForm;
        cellForm.setupUi(&cell);

        // The second path lacks the slash after the colon; the loop further down brings both
        // spellings to a common tail before checking them.
        QStringList paths{":/image/main/home_Image_blank.png", ":image/main/img_head.png"};
        // Captures whatever stands between "url(" and the next ")". A path written in quotes would
        // keep them and then fail the check for a leading colon.
        const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
        // The cast gives the braced list a single element type, since a QDialog pointer and
        // QWidget pointers would not deduce to one.
        for (QWidget *root : {static_cast<QWidget *>(&window), &card, &cell}) {
            QList<QWidget *> widgets = root->findChildren<QWidget *>();
            // findChildren leaves out the widget it starts from, so the root is added by hand;
            // otherwise pictures named in the form's top-level style sheet would go unchecked.
            widgets.prepend(root);
            for (QWidget *w : widgets) {
                auto it = url.globalMatch(w->styleSheet());
                while (it.hasNext())
                    paths.append(it.next().captured(1).trimmed());
            }
        }
        paths += QStringList{":/image/main/nav_icon_home_selected.png", ":/image/icon_delete_files.png",
                             ":/image/icon_file_ic.png", ":/image/main/setting_nor.png", ":/image/back.png",
                             ":/image/forward.png", ":/image/icon_lesson_preview.png", ":/image/icon_video_record.png",
                             ":/image/icon_download.png", ":/image/icon_clear.png"};
        // The buttons' icons really load.
        for (QAbstractButton *b : {static_cast<QAbstractButton *>(mainForm.btnLesson), static_cast<QAbstractButton *>(mainForm.btnPreWeek), static_cast<QAbstractButton *>(cardForm.btnDownload)})
            QVERIFY2(!b->icon().pixmap(16, 16).isNull(), qPrintable(b->objectName()));

        paths.removeDuplicates();
        // Guards against a search that finds nothing. Twelve paths are written out in this
        // function, so more than 25 distinct ones means at least 14 were read from the style
        // sheets.
        QVERIFY(paths.size() > 25);
        for (const QString &path : qAsConst(paths)) {
            QVERIFY2(path.startsWith(QLatin1Char(':')), qPrintable(path));
            // Reduces a path to its part after the colon and any slashes: "://image/back.png" and
            // ":image/back.png" both become "image/back.png", from which the three spellings are
            // built.
            QString tail = path.mid(1);
            while (tail.startsWith(QLatin1Char('/')))
                tail.remove(0, 1);
            for (const QString &spelling : {":/" + tail, "://" + tail, ":" + tail}) {
                QVERIFY2(QFile::exists(spelling), qPrintable(spelling));
                // Existence only shows that the resource is compiled in; decoding it also shows
                // that its data can be read as a picture.
                QVERIFY2(!QImage(spelling).isNull(), qPrintable(spelling));
            }
        }
    }

    // No style sheet of the program asks for a numeric weight that Qt turns
    // into a thin or extra-light face (Qt reads CSS weights divided by 8).
    void noFaintFontWeights()
    {
        // Without the environment variable the path is just "/core", and the count of files read
        // is what reveals a wrong folder.
        const QString source = qEnvironmentVariable("ZM_SOURCE_DIR") + QStringLiteral("/core");
        // Only numeric weights match, so keywords such as bold pass unseen. The search runs over
        // raw text, so style sheets inside C++ strings are covered along with the forms.
        const QRegularExpression weight(QStringLiteral("font-weight\\s*:\\s*(\\d+)"));
        QStringList faint;
        int files = 0;
        QDirIterator it(source, {"*.ui", "*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++files;
            auto m = weight.globalMatch(QString::fromUtf8(file.readAll()));
            while (m.hasNext()) {
                const int value = m.next().captured(1).toInt();
                // 400 divided by 8 gives 50, the normal weight; 300 gives 37, which is already
                // lighter than normal, so every value below 400 is collected.
                if (value < 400)
                    faint.append(QStringLiteral("%1: %2").arg(file.fileName()).arg(value));
            }
        }
        // An empty list of faint weights proves nothing if no files were read, so a minimum number
        // of files is required first.
        QVERIFY(files > 50);
        // All offenders are joined into one message, so a single run shows every file and value to
        // change.
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral("\n"))));
    }
};

ZM_TEST_MAIN(TestZmMainForm)
#include "tst_zmmainform.moc"
