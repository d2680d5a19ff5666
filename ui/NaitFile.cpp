/*
 * Writes a NAIT movement file for the chosen scans after asking for the sending and receiving NAIT
 * numbers and the date sent. Each answer is asked again until it is valid or the user cancels, and
 * any cancel ends the run without writing or saving anything. The three answers are saved in the
 * user preferences only once all of them pass, so the next run offers them again. The file name is
 * offered in the export folder, and the write may split the animals over several files.
 */
#include "NaitFile.h"

#include "Dialogs.h"
#include "MovementFiles.h"
#include "UiState.h"
#include "qzUtils.h"

#include <QDir>
#include <QSettings>

namespace {
// Preference keys holding the last answers given.
const QString kSender = QStringLiteral("nait/sender");
const QString kReceiver = QStringLiteral("nait/receiver");
const QString kDate = QStringLiteral("nait/date");

// Asks for one value until it is valid or the user cancels.
bool askNaitNumber(const QString &caption, const QString &key, QString &number)
{
    // Starts from the last number saved and trims each answer. A refused number shows
    // validNaitNumber's problem with its first letter raised and a full stop added, then asks
    // again with the trimmed text.
    number = userPreferences()->value(key).toString();
    while (true) {
        if (!InputQuery(QStringLiteral("NAIT movement file"), caption, number))
            return false;
        number = number.trimmed();
        QString problem;
        if (validNaitNumber(number, &problem))
            return true;
        ShowError(problem.left(1).toUpper() + problem.mid(1) + QLatin1Char('.'));
    }
}
} // namespace

void SaveNaitMovement(const TScanRefs &scans, const TVisIDLookupList &lookups)
{
    // Scans without a valid EID are left out and counted in invalid; the run stops before any
    // question only when no animal is left.
    const TMovementAnimals animals = movementAnimals(scans, lookups);
    if (animals.animals.empty()) {
        ShowMessage(QStringLiteral("No animals to write: no scan has a valid EID."));
        return;
    }
    TNaitMovement movement;
    if (!askNaitNumber(QStringLiteral("Sending NAIT number"), kSender, movement.sender)
        || !askNaitNumber(QStringLiteral("Receiving NAIT number"), kReceiver, movement.receiver))
        return;
    // The date last given while it is not past; today otherwise.
    QDate offered = QDate::fromString(userPreferences()->value(kDate).toString(), Qt::ISODate);
    if (!offered.isValid() || offered < QDate::currentDate())
        offered = QDate::currentDate();
    QString date = offered.toString(QStringLiteral("dd/MM/yyyy"));
    while (true) {
        if (!InputQuery(QStringLiteral("NAIT movement file"),
                QStringLiteral("Date sent (dd/mm/yyyy)"), date))
            return;
        // The answer is trimmed and parsed as dd/MM/yyyy. Text that does not parse and a date
        // validNaitDateSent refuses get different messages, and the question is asked again with
        // the text as typed.
        movement.sent = QDate::fromString(date.trimmed(), QStringLiteral("dd/MM/yyyy"));
        QString problem;
        if (!movement.sent.isValid())
            ShowError(QStringLiteral("%1 is not a date; give it as dd/mm/yyyy.").arg(date));
        else if (!validNaitDateSent(movement.sent, QDate::currentDate(), &problem))
            ShowError(problem + QLatin1Char('.'));
        else
            break;
    }
    {
        // Reached only after all three answers pass; the date is stored as ISO, which the next run
        // reads back.
        const auto prefs = userPreferences();
        prefs->setValue(kSender, movement.sender);
        prefs->setValue(kReceiver, movement.receiver);
        prefs->setValue(kDate, movement.sent.toString(Qt::ISODate));
    }
    const QString fileName = PromptSaveFileName(QStringLiteral("Save the NAIT movement file"),
        QDir(exportFolder())
            .filePath(QStringLiteral("NAIT movement %1.csv")
                          .arg(movement.sent.toString(QStringLiteral("yyyy-MM-dd")))),
        QStringLiteral("CSV (*.csv)"));
    if (fileName.isEmpty())
        return;
    const TMovementFileResult r = writeNaitFiles(fileName, movement, animals.animals);
    if (!r.ok) {
        ShowError(QStringLiteral("The NAIT movement file was not written: %1").arg(r.error));
        return;
    }
    // Example: with two files in r.files the message gives the count written, 2 files, the
    // per-file limit and both names. Any scans with invalid EIDs are added after.
    QString text = r.files.size() == 1
        ? QStringLiteral("Wrote %1 animals to %2.").arg(r.written).arg(r.files.first())
        : QStringLiteral("Wrote %1 animals to %2 files of at most %3: %4.")
              .arg(r.written)
              .arg(r.files.size())
              .arg(kNaitAnimalsPerFile)
              .arg(r.files.join(QStringLiteral(", ")));
    if (animals.invalid > 0)
        text += QLatin1Char(' ') + invalidEidsText(animals.invalid) + QLatin1Char('.');
    ShowMessage(text);
}
