#pragma once
// Folder chooser: a text field with a browse button that asks for a folder through TDialogs.

#include <QWidget>

class QLineEdit;
class QToolButton;

class TDirectoryEdit : public QWidget
{
    Q_OBJECT
public:
    explicit TDirectoryEdit(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& value);
    // Where the folder dialog starts; the text itself when empty.
    QString InitialDir() const { return m_initialDir; }
    void SetInitialDir(const QString& folder) { m_initialDir = folder; }

    QLineEdit* Edit() const { return m_edit; }
    QToolButton* BrowseButton() const { return m_browse; }

    void Browse();

private:
    QLineEdit* m_edit;
    QToolButton* m_browse;
    QString m_initialDir;
};
