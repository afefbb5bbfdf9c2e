#pragma once
// The main window: reader grid, log pane, transfer options, the folders and names of the transfer
// and backup files, the two main operations and the hidden administration buttons.
//
// Its handlers live in three files: this unit (shell, settings, reader editor, administration
// buttons), CMFrmTransfer.cpp (transfer, clock run, Open/Close Device) and CMFrmConvert.cpp
// (CSV/TXT conversion). The reader grid (ReaderGrid.h) and the top band's pictures (BandGlyphs.h)
// are classes of their own. The window's published controls, data and handlers are public, so
// that the tests and the code that drives the window reach them directly; its labels, pictures,
// grid and run helpers and the transfer of the single steps are its own.

#include "app/ReaderGrid.h"
#include "controls/OperationGuard.h"
#include "core/SettingsFile.h"
#include "core/ortakTipler.h"
#include "kavrin_devices/Kavrin_Devices_TLB.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QShortcut;
class QToolButton;
class ITransferReport;
class TAttendanceTransfer;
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

    // --- Data -----------------------------------------------------------------------------------
    std::vector<TReader> Readers;
    int SelectedReader = 0; // zero-based; grid row SelectedReader + 1
    TSettingsFile IniFile;

    // --- Controls -------------------------------------------------------------------------------
    // Top band.
    QToolButton* langSbSaatTarihAyarla = nullptr;
    QToolButton* langSbKayitlariAktar = nullptr;
    QToolButton* langSbKapat = nullptr;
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

    // Left column. The grid's rows are grid rows: 0 is the header, reader i is row i + 1.
    TReaderGrid* sgReaders = nullptr;
    QCheckBox* cbSil = nullptr;
    QCheckBox* cbTumKayitlar = nullptr;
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

    // --- Running-operation guard ----------------------------------------------------------------
    // A transfer, clock run or conversion lets the window process messages; while one runs, the
    // reader editor, the close request and a second operation must do nothing. Each such handler
    // holds a TOperationGuard::TScope on Operation() for as long as it runs; so does a test that
    // stands for a running operation.
    TOperationGuard& Operation() { return m_operation; }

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

    // --- Grid (rows are grid rows: 0 is the header, reader i is row i + 1) ----------------------
    void SetStatusCell(int row, const QString& text);
    // Why the reader ended as it did, shown as the tooltip of its status cell; every transfer and
    // clock run starts by clearing them all.
    void SetStatusReason(int row, const QString& text);
    QString StatusReason(int row) const;
    // Makes the row current, which selects its reader (sgReadersSelectCell).
    void SetCurrentRow(int row);
    int CurrentRow() const;

    bool Running() const { return m_operation.Running(); }

    // --- Runs off the window's thread (CMFrmRun.cpp) ---------------------------------------------
    // Runs work on a thread of its own, handing it a report that reaches `report` on the window's
    // thread, while the window keeps taking events; returns when the work has ended and everything
    // it reported is shown, raising what it raised. Esc (shown in a hint meanwhile) stops it.
    void RunOffWindowThread(ITransferReport& report, const std::function<void(ITransferReport&)>& work);
    // Asks the running transfer or clock run to stop: visits in flight end at their next step.
    void StopRun();
    // The close box during a run: asks whether to stop it; true when it was asked to stop.
    bool AskToStopRun();
    // After a stopped run: the log pane names the readers it did not visit (grid rows).
    void ReportNotVisited(const std::vector<int>& rows);
    // How many readers a run visits side by side ("ayniAnda" of [OPTIONS]).
    int ParallelVisits() const;
    void ShowRunStop(bool running);
    class TQueuedReport;

    // --- The single transfer steps (CMFrmTransfer.cpp) -------------------------------------------
    // The transfer that TransferReader, CountRecords, DownloadRecords and ClearRecords share, made
    // on the first of them and kept as long as the window, with the options the window shows now.
    TAttendanceTransfer& SessionTransfer();
    class TWindowReport;
    class TTransferSession;
    struct TTransferSessionDeleter
    {
        void operator()(TTransferSession* session) const;
    };

    // Top band.
    QFrame* pnTop = nullptr;
    QLabel* imgLogo1 = nullptr;
    QLabel* imgLogo2 = nullptr;
    // Left column: the labels the option boxes colour.
    QLabel* lbSil = nullptr;
    QLabel* lbTumKayitlar = nullptr;
    QLabel* lbYeniKayitlar = nullptr;
    // Bottom band: the three CSV/TXT rows.
    QWidget* pnCsvRows = nullptr;

    TEdition m_edition;
    TOperationGuard m_operation;
    bool m_runActive = false;
    QShortcut* m_stopKey = nullptr;
    QLabel* m_stopHint = nullptr;
    std::unique_ptr<TTransferSession, TTransferSessionDeleter> m_transferSession;
};
