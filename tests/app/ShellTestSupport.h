#pragma once
// Fixture of the main window tests: a settings file in a temporary folder, the dialog seam in
// test mode, and a helper that acts on a modal dialog once it is shown.

#include "app/CMFrm.h"
#include "core/SettingsFile.h"
#include "tests/support/DialogSeamTest.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// A click in the middle of the widget, as a user makes it.
inline void Click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Makes a grid row current as the arrow keys do, which selects its reader.
inline void SelectRow(TCMForm& form, int row)
{
    form.sgReaders->setCurrentCell(row - 1, 0);
}

// The label of the window that shows this caption, as a user finds it.
inline const QLabel* LabelShowing(const QWidget& form, const QString& caption)
{
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        if (label->text() == caption)
            return label;
    }
    ADD_FAILURE() << "no label shows \"" << caption.toStdString() << '"';
    return nullptr;
}

class ShellTest : public DialogSeamTest
{
protected:
    void SetUp() override
    {
        DialogSeamTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
    }

    QString IniName() const { return m_dir.filePath("Orvelo_Aktarim.ini"); }
    QString Folder() const { return m_dir.path(); }

    std::unique_ptr<TCMForm> MakeForm(TEdition edition = TEdition::Orvelo)
    {
        auto form = std::make_unique<TCMForm>(IniName(), Folder(), edition);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    void SaveReaders(const std::vector<TReader>& readers)
    {
        TSettingsFile file(IniName(), Folder());
        TSettings settings = file.Load();
        settings.readers = readers;
        file.Save(settings);
    }

    std::vector<TReader> ReadersInFile() const { return TSettingsFile(IniName(), Folder()).Load().readers; }

    QByteArray IniBytes() const
    {
        QFile file(IniName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

inline TReader MakeReader(int siraNo, const QString& ip, const QString& model = QString())
{
    TReader reader;
    reader.SiraNo = siraNo;
    reader.Ip = ip;
    reader.ModelText = model;
    return reader;
}

// Acts on the next modal dialog of type D as soon as exec() shows it. The dialog must be closed
// by the action; one left open is a test failure and is closed so the test cannot hang.
template <class D> void WhenModal(std::function<void(D&)> action)
{
    QTimer::singleShot(0, [action] {
        (void)QTest::qWaitFor([] { return qobject_cast<D*>(QApplication::activeModalWidget()) != nullptr; },
                              5000);
        D* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog was shown";
            return;
        }
        action(*dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog->reject();
        }
    });
}
