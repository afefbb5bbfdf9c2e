#include "controls/DirectoryEdit.h"

#include "controls/Dialogs.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

TDirectoryEdit::TDirectoryEdit(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_edit = new QLineEdit(this);
    m_browse = new QToolButton(this);
    m_browse->setText("...");
    m_browse->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_browse);
    setFocusProxy(m_edit);
    connect(m_browse, &QToolButton::clicked, this, &TDirectoryEdit::Browse);
}

QString TDirectoryEdit::Text() const
{
    return m_edit->text();
}

void TDirectoryEdit::SetText(const QString& value)
{
    m_edit->setText(value);
}

void TDirectoryEdit::Browse()
{
    const QString start = m_initialDir.isEmpty() ? Text() : m_initialDir;
    QString folder = TDialogs::ChooseFolder(window(), start);
    if (folder.isEmpty())
        return;
    // The transfer joins the folder text and the file name as they stand, so a chosen folder must
    // end with the delimiter or the file would land beside the folder instead of in it.
    if (!folder.endsWith('/'))
        folder += '/';
    SetText(folder);
    m_initialDir = folder;
}
