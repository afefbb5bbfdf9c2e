#pragma once
// The main window: reader grid, log pane, transfer options, the folders and names of the transfer
// and backup files, the two main operations and the hidden administration buttons.
//
// Its handlers live in three files: this unit (shell, settings, reader editor, administration
// buttons), CMFrmTransfer.cpp (transfer, clock run, Open/Close Device) and CMFrmConvert.cpp
// (CSV/TXT conversion). The reader grid (ReaderGrid.h) and the top band's pictures (BandGlyphs.h)
// are classes of their own. Controls and handlers are public so that those units, the tests and
// the administration windows reach them directly.

#include "app/ReaderGrid.h"
#include "controls/OperationGuard.h"
#include "core/SettingsFile.h"
#include "core/ortakTipler.h"
#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QShortcut;
class QToolButton;
class ITransferReport;
class TDirectoryEdit;
class TkvoEdit;
class TLogPane;

enum class TEdition
{
    Orvelo,
    Velmor
};

class TCMForm : public QWidget
{
    Q_OBJECT
public:
    TCMForm(const QString& settingsFileName, const QString& executableFolder, TEdition edition,
            QWidget* parent = nullptr);
    ~TCMForm() override;

    TEdition Edition() const { return m_edition; }

    // --- Data -----------------------------------------------------------------------------------
    std::vector<TReader> Readers;
    int SelectedReader = 0; // zero-based; grid row SelectedReader + 1
    TSettingsFile IniFile;

    // --- Controls -------------------------------------------------------------------------------
    // Top band.
    QFrame* pnTop = nullptr;
    QToolButton* langSbSaatTarihAyarla = nullptr;
    QToolButton* langSbKayitlariAktar = nullptr;
    QToolButton* langSbKapat = nullptr;
    QLabel* imgLogo1 = nullptr;
    QLabel* imgLogo2 = nullptr;
    // The administration panels; hidden unless the settings file has "yonetim=1" in [OPTIONS].
    QFrame* Panel13 = nullptr;
    QFrame* Panel12 = nullptr;
    QFrame* Panel14 = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnSysSettings = nullptr;
    QPushButton* btnAlarmSettings = nullptr;
    QPushButton* btnMessageSettings = nullptr;
    QPushButton* btnEmp = nullptr;
    QPushButton* btnSLog = nullptr;
    QPushButton* btnGLog = nullptr;
    QPushButton* btnRealTime = nullptr;

    // Left column.
    TReaderGrid* sgReaders = nullptr;
    QLabel* lbSil = nullptr;
    QCheckBox* cbSil = nullptr;
    QLabel* lbTumKayitlar = nullptr;
    QCheckBox* cbTumKayitlar = nullptr;
    QLabel* lbYeniKayitlar = nullptr;
    QCheckBox* cbYeniKayitlar = nullptr;
    QToolButton* langSbYeni = nullptr;
    QToolButton* langSbDuzelt = nullptr;
    QToolButton* langSbSil = nullptr;
    QToolButton* langSbCsvDenDonustur = nullptr; // nullptr in the Velmor edition

    // Log pane.
    TLogPane* mLog = nullptr;

    // Bottom band. The CSV/TXT row widgets exist in both editions (the settings code reads them)
    // but the Velmor edition never shows them.
    TDirectoryEdit* edVeriYolu = nullptr;
    TkvoEdit* edVeriDosyasi = nullptr;
    TDirectoryEdit* edYedekYolu = nullptr;
    TkvoEdit* edYedekDosyasi = nullptr;
    TDirectoryEdit* edCsvDosyaYolu = nullptr;
    TkvoEdit* edCsvDosyasi = nullptr;
    TkvoEdit* edTxtDosyasi = nullptr;
    QToolButton* sbCsvAc = nullptr;
    QToolButton* sbTxtAc = nullptr;
    QWidget* pnCsvRows = nullptr; // the three CSV/TXT rows

    // --- Grid helpers (rows are grid rows: 0 is the header, reader i is row i + 1) -------------
    void SetStatusCell(int row, const QString& text);
    QString StatusCell(int row) const;
    // Why the reader ended as it did, shown as the tooltip of its status cell; every transfer and
    // clock run starts by clearing them all.
    void SetStatusReason(int row, const QString& text);
    QString StatusReason(int row) const;
    // Makes the row current, which selects its reader (sgReadersSelectCell).
    void SetCurrentRow(int row);
    int CurrentRow() const;
    QString CellText(int row, int col) const; // what the grid shows, header row included

    // --- Running-operation guard ----------------------------------------------------------------
    // A transfer, clock run or conversion lets the window process messages; while one runs, the
    // reader editor, the close request and a second operation must do nothing. Each such handler
    // holds a TOperationGuard::TScope on Operation() for as long as it runs.
    TOperationGuard& Operation() { return m_operation; }
    bool Running() const { return m_operation.Running(); }

    // --- Settings -------------------------------------------------------------------------------
    void LoadSettings();
    void SaveSettings(TStaleReaders stale = TStaleReaders::Keep); // throws ESettingsWriteError

    // --- Shell handlers (CMFrm.cpp) -------------------------------------------------------------
    void FormCreate();
    bool FormCloseQuery(); // true when the window may close
    void FormClose();
    void langSbKapatClick();
    void langSbYeniClick();
    void langSbDuzeltClick();
    void langSbSilClick();
    void sgReadersSelectCell(int row);
    void sgReadersDblClick();
    void cbSilClick();
    void cbTumKayitlarClick();
    void cbYeniKayitlarClick();
    void SetConnected(bool Connected);
    void btnSysSettingsClick();
    void btnAlarmSettingsClick();
    void btnMessageSettingsClick();
    void btnEmpClick();
    void btnSLogClick();
    void btnGLogClick();
    void btnRealTimeClick();

    // --- Transfer, clock run, device connection (CMFrmTransfer.cpp) -----------------------------
    void langSbKayitlariAktarClick();
    void TransferReader(int ReaderIndex);
    int CountRecords();
    bool DownloadRecords(int ReaderIndex);
    bool ClearRecords();
    void langSbSaatTarihAyarlaClick();
    void ConfigureDevice(Kavrin_Devices_TLB::IDevice& Device, int ReaderIndex);
    bool SetBusy(bool Busy);
    bool SetDeviceTime();
    void btnOpenClick();
    void btnCloseClick();

    // --- Runs off the window's thread (CMFrmRun.cpp) ---------------------------------------------
    // Runs work on a thread of its own, handing it a report that reaches `report` on the window's
    // thread, while the window keeps taking events; returns when the work has ended and everything
    // it reported is shown, raising what it raised. Esc (shown in a hint meanwhile) stops it.
    void RunOffWindowThread(ITransferReport& report, const std::function<void(ITransferReport&)>& work);
    // Asks the running transfer or clock run to stop: visits in flight end at their next step.
    void StopRun();
    // The close box during a run: asks whether to stop it; true when it was asked to stop.
    bool AskToStopRun();
    bool RunActive() const { return m_runActive; }
    // After a stopped run: the log pane names the readers it did not visit (grid rows).
    void ReportNotVisited(const std::vector<int>& rows);
    // How many readers a run visits side by side ("ayniAnda" of [OPTIONS]).
    int ParallelVisits() const;

    // --- Conversion (CMFrmConvert.cpp) ----------------------------------------------------------
    void langSbCsvDenDonusturClick();
    void sbCsvAcClick();
    void sbTxtAcClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildTopBand();
    void BuildLeftColumn(QWidget* column);
    void BuildBottomBand(QWidget* band);
    // Every button, check box and the reader grid to its handler.
    void WireHandlers();
    void RebuildGrid();
    void EditReader(bool isNew);
    void ShowRunStop(bool running);
    class TQueuedReport;

    TEdition m_edition;
    TOperationGuard m_operation;
    bool m_runActive = false;
    QShortcut* m_stopKey = nullptr;
    QLabel* m_stopHint = nullptr;
};
