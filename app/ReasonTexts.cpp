/*
 * Turns a reader's failure or warning reason into the Turkish text the user sees, and builds the
 * lines that close a transfer run. Text looks the reason's kind up in a fixed table, fills its %1,
 * %2 … placeholders from the reason's values in order, and for a few kinds appends the English
 * detail. Summary writes a count line, one line per failed row naming the reader and that row's
 * stored reason, then the record counts, and lines for rejected records and a stopped run only
 * when those apply.
 */
#include "app/ReasonTexts.h"

namespace {

// Pairs a reason kind with its wording; Text takes the first entry of Wordings whose kind matches.
struct TWording
{
    TReasonKind kind;
    const char* text; // %1, %2 … are the reason's values
};

// Kinds missing from this table, Other among them, get the generic fallback text in Text.
const TWording Wordings[] = {
    {TReasonKind::NotAnAddress, "Okuyucunun IP adresi ya da portu geçersiz: okuyucuyu seçip \"Düzelt\" ile "
                                "doğru adresi ve portu girin."},
    {TReasonKind::Unreachable,
     "Okuyucuya bağlanılamadı: açık ve ağa bağlı mı? IP adresini ve portu da \"Düzelt\" ile denetleyin."},
    {TReasonKind::NoAnswer, "Okuyucu yanıt vermiyor: açık ve ağa bağlı mı? Biraz bekleyip yeniden deneyin."},
    {TReasonKind::ConnectionLost, "Okuyucuyla bağlantı yarıda koptu: ağ kablosunu ve okuyucunun açık "
                                  "olduğunu denetleyip yeniden deneyin."},
    {TReasonKind::Protocol,
     "Bu adresteki cihaz bir okuyucu gibi yanıt vermiyor: IP adresinin ve portun bu okuyucuya ait olduğunu "
     "denetleyin."},
    {TReasonKind::PasswordMismatch,
     "Şifre uyuşmuyor: okuyucunun şifresi ya da cihaz numarası buradakinden farklı. Okuyucuyu seçip "
     "\"Düzelt\" ile okuyucudaki şifreyi ve cihaz numarasını girin."},
    {TReasonKind::Stopped,
     "Durduruldu: bu okuyucuda hiçbir kayıt silinmedi; aktarımı yeniden başlatabilirsiniz."},
    {TReasonKind::TerminalBusy,
     "Okuyucu meşgul: başka bir program onunla çalışıyor olabilir. Biraz sonra yeniden deneyin."},
    {TReasonKind::TerminalRefused,
     "Okuyucu bir isteği geri çevirdi: okuyucuyu kapatıp açın ve aktarımı yeniden başlatın."},
    {TReasonKind::ClockRefused,
     "Okuyucu saat ayarını geri çevirdi: okuyucuyu kapatıp açın ve saati yeniden ayarlayın."},
    {TReasonKind::EraseRefused,
     "Kayıtlar dosyalara yazıldı ama okuyucu silmeyi geri çevirdi: okuyucuyu kapatıp açın ve aktarımı "
     "yeniden başlatın; aktarılmış kayıtlar ikinci kez yazılmaz."},
    {TReasonKind::SameTerminal,
     "Bu satır, Sıra No %1 ile aynı okuyucuyu gösteriyor: okuyucuya yalnız bir kez gidildi. Listede aynı "
     "okuyucunun iki satırı olmasın: fazla olanı \"Sil\" ile kaldırın."},
    {TReasonKind::TransferFolderMissing,
     "Aktarım klasörü yok: %1. Klasörü oluşturun ya da \"Aktarım Klasörü\" alanında var olan bir klasör "
     "seçin; hiçbir kayıt yazılmadı ve silinmedi."},
    {TReasonKind::BackupFolderMissing,
     "Yedek klasörü yok: %1. Klasörü oluşturun ya da \"Yedek Klasörü\" alanında var olan bir klasör seçin; "
     "hiçbir kayıt yazılmadı ve silinmedi."},
    {TReasonKind::FilesNotWritable,
     "Aktarım ya da yedek dosyasına yazılamıyor (%1): dosyaların ve klasörlerin yazma iznini ve diskte yer "
     "olduğunu denetleyin; hiçbir kayıt silinmedi."},
    {TReasonKind::EarlierWriteUnfinished,
     "Dosyalara önceki okuyucunun yazımı henüz bitmedi: bu okuyucudan kayıt alınmadı. Aktarımı biraz sonra "
     "yeniden başlatın."},
    {TReasonKind::WriteTooSlow,
     "Dosyalara yazmak izin verilen %1 saniyeden uzun sürdü: okuyucu serbest bırakıldı, kayıtları silinmedi. "
     "Diski ya da ağ klasörünü denetleyip aktarımı yeniden başlatın."},
    {TReasonKind::NotErased,
     "Kayıtlar dosyalara yazıldı ama okuyucudan silinmedi; aktarım sırasında okuyucuya yeni kayıt gelmiş "
     "olabilir. Aktarımı yeniden başlatın: aktarılmış kayıtlar ikinci kez yazılmaz."},
    {TReasonKind::Skipped, "%1 kayıt daha önce aktarıldığı için yeniden yazılmadı."},
    {TReasonKind::Rejected,
     "%1 kayıt aktarım satırına çevrilemedi ve \"%2\" dosyasına kondu: bu kayıtlar için o dosyaya bakın."},
    {TReasonKind::OlderWritten,
     "Okuyucunun artık yeni saymadığı %1 eski kayıt da yazıldı: silme bütün kayıtları alacağı için hiçbiri "
     "kaybolmasın diye."},
    {TReasonKind::EarlyDates,
     "%2 kaydın %1 tanesi %3 yılından önceye tarihli ve olduğu gibi yazıldı: okuyucunun saatini denetleyin."},
    {TReasonKind::FutureDates,
     "%2 kaydın %1 tanesi bu bilgisayarın saatinden bir günden fazla ileri tarihli ve olduğu gibi yazıldı: "
     "okuyucunun ve bilgisayarın saatini denetleyin."},
    {TReasonKind::WrittenAgain,
     "\"%1\" dosyası aktarımdan sonra taşınmış, silinmiş ya da kısalmış; okuyucunun %2 satırı ona yeniden "
     "yazıldı. Bordro programının dosyayı nereye aldığını denetleyin."},
    {TReasonKind::TransferFileTaken,
     "Aktarım dosyası \"%1\" okuyucunun %2 satırı yazıldıktan sonra bordro programınca alınmış: satırlar "
     "onunla gitti ve yedek dosyasında da var; yeniden yazılmadı."},
    {TReasonKind::DeliveredBefore,
     "Yazılan %2 kaydın %1 tanesi daha önce de aktarılmıştı ve \"tüm kayıtlar\" istendiği için dosyalarda "
     "yeniden yer aldı: bordro programında bu kayıtları ikinci kez saymayın."},
    {TReasonKind::TornLine, "Dosyanın sonunda yarım kalmış bir satır vardı; yeni satırlar alt satırdan "
                            "başladı. Bordro programında o "
                            "satırı denetleyin."},
    {TReasonKind::SettledBefore,
     "Yarıda kalmış önceki bir aktarımın kayıtları denetlendi ve tamamlandı: ayrıntı aşağıda."},
    {TReasonKind::WeakPassword,
     "Okuyucunun şifresi 0: ağdaki herkes bu okuyucuya bağlanabilir. Okuyucuya bir şifre verin ve \"Düzelt\" "
     "ile buraya da girin."},
};

// Kinds whose English text holds what the Turkish words cannot (which file, which line).
bool KeepsDetail(TReasonKind kind)
{
    // For these three kinds the English text is added in parentheses on a new line; for every
    // other kind it is dropped.
    return kind == TReasonKind::Other || kind == TReasonKind::TornLine || kind == TReasonKind::SettledBefore;
}

} // namespace

QString TReasonTexts::Text(const TReaderReason& reason, const QString& english)
{
    QString text;
    for (const TWording& wording : Wordings) {
        if (wording.kind == reason.kind) {
            text = QString::fromUtf8(wording.text);
            break;
        }
    }
    // An empty text means no wording matched the kind, so the generic message, which has no
    // placeholders, is used.
    if (text.isEmpty())
        text = QStringLiteral("Beklenmeyen bir sorun oluştu; ayrıntı aşağıda. Sorun sürerse bu metni "
                              "sistem yöneticinize iletin.");
    // Each arg call replaces the lowest-numbered placeholder still left, so args[0] fills %1,
    // args[1] fills %2 and so on, wherever they sit in the wording. Example: for EarlyDates,
    // values 3, 40 and 2000 put 40 where %2 stands first, 3 at %1 and 2000 at %3.
    for (const QString& value : reason.args)
        text = text.arg(value);
    // An empty English text adds nothing, even for a kind that keeps detail.
    if (KeepsDetail(reason.kind) && !english.isEmpty())
        text += QStringLiteral("\n(%1)").arg(english);
    return text;
}

QStringList TReasonTexts::Summary(const TRunSummary& summary, const std::vector<TReader>& readers,
                                  const std::vector<QString>& reasonsByRow)
{
    QStringList lines;
    // The count of failed readers is the number of entries in failedRows, not a separate counter.
    lines << QStringLiteral("-- Aktarım bitti. Okuyucu: %1; aktarılan: %2; aktarılamayan: %3.")
                 .arg(summary.readers)
                 .arg(summary.transferred)
                 .arg(summary.failedRows.size());
    for (int row : summary.failedRows) {
        // failedRows holds grid rows, so the reader index is row - 1; a row of 0 or less wraps to
        // a huge size_t and, like a row past the reader list, falls back to the row-number
        // wording.
        const std::size_t index = std::size_t(row - 1);
        const QString who = index < readers.size() ? QStringLiteral("Sıra No %1 (%2)")
                                                         .arg(readers[index].SiraNo)
                                                         .arg(readers[index].Ip.trimmed())
                                                   : QStringLiteral("%1. satır").arg(row);
        // reasonsByRow is indexed by grid row directly, like the grid's status vectors, so nothing
        // is subtracted; a missing or empty reason leaves the line without the colon part.
        const QString why =
            std::size_t(row) < reasonsByRow.size() ? reasonsByRow[std::size_t(row)] : QString();
        // The reader fills %1 and the optional colon and reason fill %2, so each line reads as the
        // reader followed by its reason.
        lines << QStringLiteral("-- Aktarılamadı: %1%2")
                     .arg(who, why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    }
    lines << QStringLiteral("-- Dosyalara yazılan kayıt: %1; daha önce aktarıldığı için atlanan: %2; "
                            "okuyuculardan silinen: %3.")
                 .arg(summary.records)
                 .arg(summary.skipped)
                 .arg(summary.erased);
    // An ordinary run thus gives the count line, one line per failure and the record line, with
    // these two lines added only when they apply.
    if (summary.rejected > 0)
        lines << QStringLiteral("-- Aktarım satırına çevrilemeyip ayrı dosyaya konan kayıt: %1.")
                     .arg(summary.rejected);
    if (summary.stopped)
        lines << QStringLiteral("-- Aktarım durduruldu: sıradaki okuyuculara gidilmedi.");
    return lines;
}
