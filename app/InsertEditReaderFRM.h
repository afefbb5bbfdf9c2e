#pragma once
// The reader editor: a small modal dialog with the six fields of one reader.
// Its result is the tag: 1 after "Kaydet" (or F2), 0 after "Kapat" (or F3), Esc or the close box.
// "Kaydet" refuses an order number another reader already has: the payroll file could not tell
// their lines apart.

#include "core/ortakTipler.h"

#include <QDialog>

#include <vector>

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
    // The readers the edited one must not share its order number with (every other reader).
    void SetOtherReaders(std::vector<TReader> others) { m_others = std::move(others); }
    // Empty when the order number is free, else the box text naming the reader that has it.
    QString OrderNumberProblem() const;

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
    std::vector<TReader> m_others;
};
