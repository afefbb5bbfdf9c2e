// Transfer of the attendance records, clock run and Open/Close Device of the main window.
#include "CMFrm.h"

void TCMForm::langSbKayitlariAktarClick() {}

void TCMForm::TransferReader(int ReaderIndex)
{
    (void)ReaderIndex;
}

int TCMForm::CountRecords()
{
    return 0;
}

bool TCMForm::DownloadRecords(int ReaderIndex)
{
    (void)ReaderIndex;
    return false;
}

bool TCMForm::ClearRecords()
{
    return false;
}

void TCMForm::langSbSaatTarihAyarlaClick() {}

void TCMForm::ConfigureDevice(Kavrin_Devices_TLB::IDevice& Device, int ReaderIndex)
{
    (void)Device;
    (void)ReaderIndex;
}

bool TCMForm::SetBusy(bool Busy)
{
    (void)Busy;
    return false;
}

bool TCMForm::SetDeviceTime()
{
    return false;
}

void TCMForm::btnOpenClick() {}

void TCMForm::btnCloseClick() {}
