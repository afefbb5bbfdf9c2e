#pragma once
// The reader editor: a small modal dialog with the six fields of one reader.
// Its result is the tag: 1 after "Kaydet", 0 after "Kapat", Esc or the close box.

#include "core/ortakTipler.h"

#include <QDialog>

class QToolButton;
class TkvoComboBox;
class TkvoEdit;
class kvoTRxCalcEdit;

class TfrmInsertEditReader : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmInsertEditReader(QWidget* parent = nullptr);

    int Tag() const { return m_tag; }

    // Fills the editors from a reader; the model item whose text equals ModelText is selected,
    // none when no item does.
    void SetReader(const TReader& reader);
    // The editors' values as a reader; an unselected model gives an empty model text.
    TReader GetReader() const;

    void langSbKaydetClick();
    void langSbVazgecClick();

    QToolButton* langSbVazgec = nullptr;
    QToolButton* langSbKaydet = nullptr;
    kvoTRxCalcEdit* edSiraNo = nullptr;
    TkvoEdit* edIp = nullptr;
    kvoTRxCalcEdit* edPort = nullptr;
    kvoTRxCalcEdit* edCihazNo = nullptr;
    kvoTRxCalcEdit* edSifre = nullptr;
    TkvoComboBox* cbModel = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override; // FormKeyDown

private:
    int m_tag = 0;
};
