/*
 * Builds the animal views from the store: one row per EID with its weights and gains, one animal's
 * weighings, and a comparison of two sessions; it also keeps the user's trait for each caption.
 * Each query first loads the caption choices (queryTraitChoices), then the sessions with the slots
 * whose captions are weights (readSessions), and then walks the Scan rows. For each scan,
 * SessionFinder finds its session, scanWeight reads the value of the first weight slot that
 * parses, and EidIndex places the scan in a per-EID accumulator. Gains count calendar days through
 * gainBetween, and summarize, summaryText and writeComparison present a comparison.
 */
#include "Animals.h"

#include "qzSQL.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {
// Indexed by int(Trait), so the order must match the enum (WeightKg, WeightLb, Condition, Sex,
// Other); the bound of 5 in traitFromName relies on this count.
const char *const kTraitNames[] = {"weight-kg", "weight-lb", "condition", "sex", "other"};

// The caption's words: letters and digits, lower case; a unit glued to a weight word ("wtkg",
// "LWkg") is a word of its own.
QStringList captionWords(const QString &caption)
{
    QStringList words;
    QString word;
    // Ends the current word; if it is a weight stem with a unit glued on, it adds stem and unit as
    // two words, so "wtkg" gives "wt", "kg" and "lwlbs" gives "lw", "lbs".
    auto flush = [&] {
        if (word.isEmpty())
            return;
        static const char *const units[] = {"kgs", "kg", "lbs", "lb"};
        static const char *const stems[] = {"weight", "wt", "wgt", "lw", "bw", "liveweight"};
        for (const char *u : units) {
            const QLatin1String unit(u);
            // The size test stops a bare "kg" from being split into an empty stem and a unit. A
            // word that ends in a unit but has another stem (for example "bulkg") falls through
            // and stays whole.
            if (word.size() > unit.size() && word.endsWith(unit)) {
                const QString stem = word.left(word.size() - unit.size());
                for (const char *s : stems)
                    if (stem == QLatin1String(s)) {
                        words << stem << QString(unit);
                        word.clear();
                        return;
                    }
            }
        }
        words << word;
        word.clear();
    };
    // Any character that is not a letter or digit ends a word, so "Weight (kg)" gives "weight",
    // "kg".
    for (const QChar c : caption) {
        if (c.isLetterOrNumber())
            word += c.toLower();
        else
            flush();
    }
    flush();
    // Initials with points or spaces ("c.s.", "L W"): also the word they spell.
    if (words.size() > 1 && std::all_of(words.cbegin(), words.cend(), [](const QString &w) {
            return w.size() == 1;
        }))
        words << words.join(QString());
    return words;
}

// Whole-word match only, so "weighted" does not count as "weight".
bool anyOf(const QStringList &words, std::initializer_list<const char *> wanted)
{
    for (const QString &w : words)
        for (const char *x : wanted)
            if (w == QLatin1String(x))
                return true;
    return false;
}

// Letters of a unit after the number, any case.
bool isUnit(QStringView s, const char *unit)
{
    return s.compare(QLatin1String(unit), Qt::CaseInsensitive) == 0;
}

std::optional<double> parseWeight(QStringView v, Trait captionTrait)
{
    // A unit in the value overrides the caption's trait, so "412 kg" under a weight-lb caption is
    // still kilograms.
    v = v.trimmed();
    bool pounds = captionTrait == Trait::WeightLb;
    // The unit: letters at the end.
    qsizetype end = v.size();
    // Steps back over trailing letters to find the unit: "412kg" leaves end at 3 with unit "kg",
    // and "908 lb" gives 908 × 0.45359237 ≈ 411.86 kg. Any other letters, such as "412 st", give
    // no weight.
    while (end > 0 && v[end - 1].isLetter())
        --end;
    if (end < v.size()) {
        const QStringView unit = v.mid(end);
        if (isUnit(unit, "kg") || isUnit(unit, "kgs"))
            pounds = false;
        else if (isUnit(unit, "lb") || isUnit(unit, "lbs"))
            pounds = true;
        else
            return std::nullopt;
        // Trimming removes the space between the number and its unit.
        v = v.left(end).trimmed();
    }
    // Digits, one decimal point or comma, digits.
    if (v.isEmpty() || v.size() > 20)
        return std::nullopt;
    char buf[24];
    int n = 0;
    bool separator = false;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c >= u'0' && c <= u'9') {
            buf[n++] = char(c.unicode());
        } else if ((c == u'.' || c == u',') && !separator && i > 0 && i + 1 < v.size()) {
            separator = true;
            buf[n++] = '.';
        } else {
            // Signs, spaces inside the number and any other character reject the value, so a
            // negative weight never parses.
            return std::nullopt;
        }
    }
    double value = 0;
    const auto res = std::from_chars(buf, buf + n, value);
    // The whole buffer must be consumed; a partial parse counts as no weight.
    if (res.ec != std::errc() || res.ptr != buf + n)
        return std::nullopt;
    const double kg = pounds ? value * kKgPerLb : value;
    // The negated comparison also rejects NaN. Zero is rejected, and the cap applies after
    // conversion, so 4410 lb (≈ 2000.3 kg) is rejected.
    if (!(kg > 0) || kg > kMaxWeightKg)
        return std::nullopt;
    return kg;
}

// A session as the animal views need it: the slots (0..2) whose captions are weights.
struct SessionSlots
{
    QString uid;
    QString name;
    TDateTime date = 0;
    // Slot numbers 0..2 of the weight captions, in caption order. Only the first weightSlotCount
    // entries are set, and weightTraits runs parallel, saying kg or lb for each.
    int weightSlots[3] = {-1, -1, -1};
    Trait weightTraits[3] = {Trait::Other, Trait::Other, Trait::Other};
    int weightSlotCount = 0;
};

// Sessions come newest TimeStamp first. If a Uid repeats, only its first row (the newest) is kept
// and later ones are skipped at the contains test. byUid maps each Uid to its position in out.
bool readSessions(std::vector<SessionSlots> &out, QHash<QString, int> &byUid,
    const TraitChoices &traits, QString *error)
{
    TSQLQuery q;
    if (!DoQuery(q,
            QStringLiteral("SELECT Uid, Name, Date, Value1Name, Value2Name, Value3Name FROM "
                           "ScanSession ORDER BY TimeStamp DESC"))) {
        if (error)
            *error = dbLastError();
        return false;
    }
    for (; !q.eof(); q.next()) {
        SessionSlots s;
        s.uid = q.asString(0);
        if (byUid.contains(s.uid))
            continue;
        s.name = q.asString(1);
        s.date = q.asFloat(2);
        for (int slot = 0; slot < 3; ++slot) {
            // Columns 3..5 are Value1Name..Value3Name, so slot s's caption is column 3 + s. Its
            // trait is the user's choice, else the proposal from its words.
            const Trait t = traits.traitOf(q.asString(3 + slot));
            if (isWeightTrait(t)) {
                s.weightSlots[s.weightSlotCount] = slot;
                s.weightTraits[s.weightSlotCount] = t;
                ++s.weightSlotCount;
            }
        }
        byUid.insert(s.uid, int(out.size()));
        out.push_back(std::move(s));
    }
    if (q.failed()) {
        if (error)
            *error = q.error();
        return false;
    }
    return true;
}

// The weight a scan's values give under its session's captions: the first weight slot that
// reads. *weighable: the session has a weight caption at all.
std::optional<double> scanWeight(
    const SessionSlots *s, const TSQLQuery &q, int firstValueColumn, bool *weighable)
{
    *weighable = s && s->weightSlotCount > 0;
    // A scan of an unknown session (s null) and a session without weight captions both report not
    // weighable, so the callers never count them as unreadable.
    if (!*weighable)
        return std::nullopt;
    // firstValueColumn is where Value1 sits in the caller's query. With weightSlots {2, 0}, Value3
    // is tried first, and Value1 only if Value3 gives no weight.
    for (int i = 0; i < s->weightSlotCount; ++i)
        if (auto kg
            = parseWeight(q.asView(firstValueColumn + s->weightSlots[i]), s->weightTraits[i]))
            return kg;
    return std::nullopt;
}

// Finds a scan's session, remembering the last one: the table keeps a session's scans together.
class SessionFinder
{
public:
    // Keeps references, so the finder must not outlive the sessions vector or the map.
    SessionFinder(const std::vector<SessionSlots> &sessions, const QHash<QString, int> &byUid)
        : m_sessions(sessions), m_byUid(byUid)
    {
    }
    int find(QStringView uid)
    {
        // A run of scans with the same session skips the hash lookup and the string copy. m_found
        // makes the first call always look up, even for an empty uid that equals the initial
        // m_lastUid.
        if (m_found && uid == m_lastUid)
            return m_index;
        m_lastUid = uid.toString();
        m_found = true;
        // -1 when the scan's session is not among the stored sessions; at(-1) then gives nullptr.
        m_index = m_byUid.value(m_lastUid, -1);
        return m_index;
    }
    const SessionSlots *at(int i) const { return i < 0 ? nullptr : &m_sessions[size_t(i)]; }

private:
    const std::vector<SessionSlots> &m_sessions;
    const QHash<QString, int> &m_byUid;
    QString m_lastUid;
    bool m_found = false; // m_lastUid and m_index hold the last look-up
    int m_index = -1;
};

// EIDs to positions in a list: the 15-digit ones (nearly all) by their number, so no text is
// made for a scan of an animal met before.
class EidIndex
{
public:
    // The EID's position; next (and *added) when it is new.
    int find(QStringView eid, int next, bool *added)
    {
        *added = false;
        // A 15-digit number is below 10^15, so it fits in qint64 without overflow. Because the
        // length is fixed, leading zeros cannot make two different EIDs share a number.
        if (eid.size() == 15) {
            qint64 n = 0;
            bool digits = true;
            for (const QChar c : eid) {
                if (c < u'0' || c > u'9') {
                    digits = false;
                    break;
                }
                n = n * 10 + (c.unicode() - u'0');
            }
            if (digits) {
                const auto it = m_numbers.constFind(n);
                if (it != m_numbers.cend())
                    return *it;
                // next is the caller's next free position; when *added is set, the caller must
                // append an entry there or later positions go wrong.
                m_numbers.insert(n, next);
                *added = true;
                return next;
            }
        }
        // Other EIDs (other lengths or non-digits) use the text map, which is separate from the
        // numeric one.
        const QString text = eid.toString();
        const auto it = m_texts.constFind(text);
        if (it != m_texts.cend())
            return *it;
        m_texts.insert(text, next);
        *added = true;
        return next;
    }

private:
    QHash<qint64, int> m_numbers;
    QHash<QString, int> m_texts;
};

// The lookups' visible IDs by EID, the preferred creator's first.
bool readLookupIds(QHash<QString, QString> &out, const QString &preferredCreator,
    const QString &sql, std::span<const SqlParam> params, QString *error)
{
    TSQLQuery q;
    if (!DoQuery(q, sql, params)) {
        if (error)
            *error = dbLastError();
        return false;
    }
    QSet<QString> preferred;
    for (; !q.eof(); q.next()) {
        const QString eid = q.asString(0);
        const QString visible = q.asString(1);
        // Rows with an empty visible ID never count, not even for the preferred creator.
        if (visible.isEmpty())
            continue;
        // With an empty preferredCreator no row is preferred, so the first non-empty ID per EID
        // wins.
        const bool mine = !preferredCreator.isEmpty() && q.asView(2) == preferredCreator;
        // Once the preferred creator's ID is set, later rows are ignored. For rows (E, "A",
        // other), (E, "B", preferred), (E, "C", other), "A" is set first, "B" overwrites it, and
        // "C" is skipped.
        if (preferred.contains(eid))
            continue;
        if (mine || !out.contains(eid))
            out.insert(eid, visible);
        if (mine)
            preferred.insert(eid);
    }
    if (q.failed()) {
        if (error)
            *error = q.error();
        return false;
    }
    return true;
}

// Weighings of one animal in date order, one per calendar day (the day's last).
void onePerDay(std::vector<Weighing> &w)
{
    // The stable sort keeps the query's order among equal dates, so the later row of two equal
    // dates stays later and wins.
    std::stable_sort(
        w.begin(), w.end(), [](const Weighing &a, const Weighing &b) { return a.date < b.date; });
    std::vector<Weighing> kept;
    kept.reserve(w.size());
    for (Weighing &x : w) {
        // Dates 10.3 and 10.7 share calendar day 10, so only the 10.7 weighing is kept.
        if (!kept.empty() && calendarDay(kept.back().date) == calendarDay(x.date))
            kept.back() = std::move(x);
        else
            kept.push_back(std::move(x));
    }
    w = std::move(kept);
}

// Always returns false, so callers can write return failWith(...).
bool failWith(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}
} // namespace

QString traitName(Trait t)
{
    // t must be a valid enumerator; the value indexes the array directly.
    return QLatin1String(kTraitNames[int(t)]);
}

bool traitFromName(const QString &name, Trait &t)
{
    // 5 is the number of names in kTraitNames. The name is trimmed and compared without case.
    for (int i = 0; i < 5; ++i)
        if (name.trimmed().compare(QLatin1String(kTraitNames[i]), Qt::CaseInsensitive) == 0) {
            t = Trait(i);
            return true;
        }
    return false;
}

QStringList traitNames()
{
    QStringList names;
    for (const char *n : kTraitNames)
        names << QLatin1String(n);
    return names;
}

Trait proposeTrait(const QString &caption)
{
    const QStringList w = captionWords(caption);
    const bool pounds = anyOf(w, {"lb", "lbs", "pound", "pounds"});
    const bool weight = anyOf(w,
        {"weight", "weights", "wt", "wgt", "weigh", "lw", "lwt", "bw", "liveweight", "kg", "kgs",
            "kilo", "kilos", "kilogram", "kilograms", "mass"});
    // Pounds is checked before weight, so "Weight lb" is weight-lb even though it also holds
    // "weight". Condition and sex are tried only when no weight word appears.
    if (pounds)
        return Trait::WeightLb;
    if (weight)
        return Trait::WeightKg;
    if (anyOf(w, {"cs", "bcs", "condition", "cond"}))
        return Trait::Condition;
    if (anyOf(w, {"sex", "gender"}))
        return Trait::Sex;
    return Trait::Other;
}

QString captionKey(const QString &caption)
{
    // The same key is used for lookups, storage and display, so "Weight  kg" and " Weight kg"
    // share one choice.
    return caption.simplified();
}

std::optional<double> readWeightKg(const QString &value, Trait captionTrait)
{
    return parseWeight(value, captionTrait);
}

qint64 calendarDay(TDateTime date)
{
    // floor rounds down before the epoch as well: -0.5 gives day -1, not 0. The fraction is the
    // time of day and is dropped.
    return qint64(std::floor(date));
}

qint64 daysBetween(TDateTime from, TDateTime to)
{
    // From 10.9 to 11.1 is 1 day even though only 0.2 of a day passes, and from 10.1 to 10.9 is 0.
    return calendarDay(to) - calendarDay(from);
}

Trait TraitChoices::traitOf(const QString &caption) const
{
    const QString key = captionKey(caption);
    if (key.isEmpty())
        return Trait::Other;
    const auto it = chosen.constFind(key);
    // A stored choice wins; otherwise the key's words propose the trait.
    return it != chosen.cend() ? *it : proposeTrait(key);
}

bool queryTraitChoices(TraitChoices &out, QString *error)
{
    // Rows whose trait name is not known are skipped. On a failure, the map may hold the rows read
    // before it.
    out.chosen.clear();
    TSQLQuery q;
    if (!DoQuery(q, QStringLiteral("SELECT Caption, Trait FROM Trait")))
        return failWith(error, dbLastError());
    for (; !q.eof(); q.next()) {
        Trait t;
        if (traitFromName(q.asString(1), t))
            out.chosen.insert(captionKey(q.asString(0)), t);
    }
    if (q.failed())
        return failWith(error, q.error());
    return true;
}

std::vector<CaptionTrait> queryCaptionTraits(QString *error)
{
    if (error)
        error->clear();
    TraitChoices choices;
    if (!queryTraitChoices(choices, error))
        return {};
    QString why;
    // A failure shows only as a non-empty why. The counts are looked up by session Uid below.
    const QHash<QString, qint64> counts = QueryScanCounts(&why);
    if (!why.isEmpty()) {
        failWith(error, why);
        return {};
    }
    TSQLQuery q;
    if (!DoQuery(
            q, QStringLiteral("SELECT Uid, Value1Name, Value2Name, Value3Name FROM ScanSession"))) {
        failWith(error, dbLastError());
        return {};
    }
    QHash<QString, int> index;
    std::vector<CaptionTrait> rows;
    // Keyed by caption, NUL and session Uid. A caption in two slots of one session, or a session
    // row that repeats, adds that session's scans only once. The NUL keeps "a"+"bc" apart from
    // "ab"+"c".
    QSet<QString> counted; // caption and session, each counted once
    for (; !q.eof(); q.next()) {
        const QString uid = q.asString(0);
        for (int slot = 1; slot <= 3; ++slot) {
            const QString key = captionKey(q.asString(slot));
            if (key.isEmpty())
                continue;
            int i = index.value(key, -1);
            if (i < 0) {
                i = int(rows.size());
                index.insert(key, i);
                CaptionTrait c;
                c.caption = key;
                c.chosen = choices.chosen.contains(key);
                c.trait = choices.traitOf(key);
                rows.push_back(c);
            }
            if (!counted.contains(key + QChar(0) + uid)) {
                counted.insert(key + QChar(0) + uid);
                rows[size_t(i)].scans += counts.value(uid);
            }
        }
    }
    if (q.failed()) {
        failWith(error, q.error());
        return {};
    }
    // Choices of captions no stored session carries any more are still shown.
    for (auto it = choices.chosen.cbegin(); it != choices.chosen.cend(); ++it)
        if (!index.contains(it.key()))
            rows.push_back({it.key(), 0, it.value(), true});
    // Sorts without case, then by exact text as a tie-break, so "Wt" and "wt" always come out in
    // the same order.
    std::sort(rows.begin(), rows.end(), [](const CaptionTrait &a, const CaptionTrait &b) {
        const int c = a.caption.compare(b.caption, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.caption < b.caption;
    });
    return rows;
}

bool storeTrait(const QString &caption, Trait trait)
{
    const QString key = captionKey(caption);
    if (key.isEmpty())
        return false;
    // The delete and insert run in one transaction, so a caption holds one row. commit runs only
    // when both statements succeed.
    DbTransaction tx;
    if (!tx.active())
        return false;
    const SqlParam del[] = {key};
    const SqlParam ins[] = {key, traitName(trait)};
    return DoSQL(QStringLiteral("DELETE FROM Trait WHERE Caption=?1"), del)
        && DoSQL(QStringLiteral("INSERT INTO Trait (Caption, Trait) VALUES (?1, ?2)"), ins)
        && tx.commit();
}

GainResult gainBetween(const Weighing &from, const Weighing &to)
{
    GainResult r;
    r.days = daysBetween(from.date, to.date);
    r.gain = to.kg - from.kg;
    // Zero days leave dailyGain empty but gain set. From 400 kg on day 10 to 430 kg on day 40:
    // gain 30, days 30, daily 1.0. A later from date gives negative days.
    if (r.days != 0)
        r.dailyGain = *r.gain / double(r.days);
    return r;
}

bool queryAnimals(AnimalList &out, const QString &preferredCreator, QString *error)
{
    out = {};
    if (error)
        error->clear();
    TraitChoices traits;
    if (!queryTraitChoices(traits, error))
        return false;
    std::vector<SessionSlots> sessions;
    QHash<QString, int> byUid;
    if (!readSessions(sessions, byUid, traits, error))
        return false;
    QHash<QString, QString> lookupIds;
    if (!readLookupIds(lookupIds, preferredCreator,
            QStringLiteral("SELECT Eid, VisibleID, Creator FROM Lookup"), {}, error))
        return false;

    struct Acc
    {
        AnimalRow row;
        // Starts far below any stored date, so the first scan always sets the visible ID. With >=,
        // the later row of two equal dates wins.
        TDateTime latestVisibleDate = -1e18;
        std::vector<int> sessionIds;
        std::vector<std::pair<TDateTime, double>> weighings; // date, kg
    };
    std::vector<Acc> acc;
    EidIndex byEid;
    TSQLQuery q;
    if (!DoQuery(q,
            QStringLiteral(
                "SELECT Eid, Date, SessionUid, VisibleID, Value1, Value2, Value3 FROM Scan")))
        return failWith(error, dbLastError());
    SessionFinder finder(sessions, byUid);
    for (; !q.eof(); q.next()) {
        const QStringView eid = q.asView(0);
        if (eid.isEmpty())
            continue;
        bool added = false;
        // The position in acc; an EID seen before returns its existing accumulator.
        const int a = byEid.find(eid, int(acc.size()), &added);
        if (added) {
            acc.emplace_back();
            acc.back().row.eid = eid.toString();
        }
        Acc &x = acc[size_t(a)];
        const TDateTime date = q.asFloat(1);
        const int sid = finder.find(q.asView(2));
        // scans == 0 marks the animal's first scan, so the first date seeds both bounds.
        if (x.row.scans == 0 || date < x.row.firstSeen)
            x.row.firstSeen = date;
        if (x.row.scans == 0 || date > x.row.lastSeen)
            x.row.lastSeen = date;
        ++x.row.scans;
        // A scan of an unknown session has sid -1, and those scans together count as one session.
        if (std::find(x.sessionIds.cbegin(), x.sessionIds.cend(), sid) == x.sessionIds.cend())
            x.sessionIds.push_back(sid);
        if (date >= x.latestVisibleDate) {
            x.latestVisibleDate = date;
            x.row.visibleId = q.asString(3);
        }
        bool weighable = false;
        const SessionSlots *s = finder.at(sid);
        // Column 4 is Value1 in this query. A weighable scan whose value gives no weight is
        // counted as unreadable.
        if (auto kg = scanWeight(s, q, 4, &weighable))
            x.weighings.emplace_back(date, *kg);
        else if (weighable)
            ++x.row.unreadable;
    }
    if (q.failed())
        return failWith(error, q.error());

    out.rows.reserve(acc.size());
    for (Acc &x : acc) {
        AnimalRow &r = x.row;
        r.sessions = int(x.sessionIds.size());
        // A lookup's visible ID overrides the latest scan's.
        if (auto l = lookupIds.constFind(r.eid); l != lookupIds.cend())
            r.visibleId = *l;
        if (!x.weighings.empty()) {
            // The last weighing, and the last of an earlier day: the day's last scan counts.
            auto &w = x.weighings;
            // The last weighing is paired with the latest weighing of an earlier day. With 400 kg
            // on day 10, then 410 and 412 kg on day 20, the last is 412; 410 is skipped as the
            // same day, so the gain is 12 over 10 days, 1.2 per day. An animal weighed on one day
            // only gets no gain.
            std::stable_sort(w.begin(), w.end(),
                [](const auto &x1, const auto &x2) { return x1.first < x2.first; });
            // Only the date and kg fields are used; the session fields stay empty.
            const Weighing last {w.back().first, {}, {}, w.back().second};
            r.lastWeight = last.kg;
            r.lastWeighed = last.date;
            for (auto it = w.rbegin(); it != w.rend(); ++it)
                if (calendarDay(it->first) != calendarDay(last.date)) {
                    const GainResult g = gainBetween({it->first, {}, {}, it->second}, last);
                    r.gain = g.gain;
                    r.dailyGain = g.dailyGain;
                    break;
                }
        }
        out.unreadable += r.unreadable;
        out.rows.push_back(std::move(r));
    }
    // Sorts by EID text, so 15-digit EIDs come out in numeric order.
    std::sort(out.rows.begin(), out.rows.end(),
        [](const AnimalRow &a, const AnimalRow &b) { return a.eid < b.eid; });
    return true;
}

bool queryWeights(
    std::vector<Weighing> &out, const QString &eid, QString *error, int *unreadable, int *scans)
{
    out.clear();
    if (error)
        error->clear();
    if (unreadable)
        *unreadable = 0;
    if (scans)
        *scans = 0;
    TraitChoices traits;
    if (!queryTraitChoices(traits, error))
        return false;
    std::vector<SessionSlots> sessions;
    QHash<QString, int> byUid;
    if (!readSessions(sessions, byUid, traits, error))
        return false;
    TSQLQuery q;
    const SqlParam p[] = {eid};
    if (!DoQuery(q,
            QStringLiteral("SELECT Date, SessionUid, Value1, Value2, Value3 FROM Scan WHERE "
                           "Eid=?1 ORDER BY Date"),
            p))
        return failWith(error, dbLastError());
    SessionFinder finder(sessions, byUid);
    for (; !q.eof(); q.next()) {
        // Counts every scan of the EID, including those of unknown sessions and those without a
        // weight.
        if (scans)
            ++*scans;
        // s is null for an unknown session. scanWeight then gives no weight, so s->uid is read
        // only when s exists.
        const SessionSlots *s = finder.at(finder.find(q.asView(1)));
        bool weighable = false;
        if (auto kg = scanWeight(s, q, 2, &weighable))
            out.push_back({q.asFloat(0), s->uid, s->name, *kg});
        else if (weighable && unreadable)
            ++*unreadable;
    }
    if (q.failed())
        return failWith(error, q.error());
    // Keeps one weighing per calendar day, the last of that day.
    onePerDay(out);
    return true;
}

bool isTagEid(const QString &eid)
{
    if (eid.size() != 15)
        return false;
    // The same test EidIndex uses for its numeric path.
    return std::all_of(eid.cbegin(), eid.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString statusName(CompareRow::Status s)
{
    switch (s) {
    case CompareRow::Status::Both:
        return QStringLiteral("both");
    case CompareRow::Status::Missing:
        return QStringLiteral("missing");
    // Also covers New.
    default:
        return QStringLiteral("new");
    }
}

CompareSummary summarize(const std::vector<CompareRow> &rows)
{
    CompareSummary s;
    std::vector<double> daily;
    for (const CompareRow &r : rows) {
        switch (r.status) {
        case CompareRow::Status::Both:
            ++s.both;
            break;
        case CompareRow::Status::Missing:
            ++s.missing;
            break;
        case CompareRow::Status::New:
            ++s.added;
            break;
        }
        // Only rows with a daily gain count toward the totals and averages. A row weighed on both
        // sides on the same calendar day has a gain but is left out here.
        if (r.dailyGain) {
            daily.push_back(*r.dailyGain);
            s.totalGain += r.gain.value_or(0);
        }
    }
    s.withGain = int(daily.size());
    if (!daily.empty()) {
        std::sort(daily.begin(), daily.end());
        double sum = 0;
        for (double d : daily)
            sum += d;
        s.meanDailyGain = sum / double(daily.size());
        const size_t n = daily.size();
        // For [0.5, 0.8, 1.1, 1.4] the median is (0.8 + 1.1) / 2 = 0.95; for an odd count it is
        // the middle value.
        s.medianDailyGain = n % 2 ? daily[n / 2] : (daily[n / 2 - 1] + daily[n / 2]) / 2.0;
        s.lowestDailyGain = daily.front();
        s.highestDailyGain = daily.back();
    }
    return s;
}

CompareStatus compareSessions(Comparison &out, const QString &fromUid, const QString &toUid,
    const QString &preferredCreator, QString *error)
{
    out = {};
    if (error)
        error->clear();
    // Checked before any read, so comparing a session with itself does not touch the store.
    if (fromUid == toUid)
        return CompareStatus::SameSession;
    TraitChoices traits;
    if (!queryTraitChoices(traits, error))
        return CompareStatus::ReadFailed;
    std::vector<SessionSlots> sessions;
    QHash<QString, int> byUid;
    if (!readSessions(sessions, byUid, traits, error))
        return CompareStatus::ReadFailed;
    // Uids are looked up among the stored sessions, so an unknown Uid is reported before scans are
    // read.
    const int fromIndex = byUid.value(fromUid, -1);
    const int toIndex = byUid.value(toUid, -1);
    if (fromIndex < 0)
        return CompareStatus::UnknownFrom;
    if (toIndex < 0)
        return CompareStatus::UnknownTo;
    const QString both[] = {fromUid, toUid};
    for (int side = 0; side < 2; ++side) {
        const SessionSlots &s = sessions[size_t(side == 0 ? fromIndex : toIndex)];
        TScanSession &session = side == 0 ? out.from : out.to;
        session.Uid = s.uid;
        session.Name = s.name;
        session.Date = s.date;
    }

    // Each animal's last scan and last readable weight on each side.
    struct Side
    {
        bool seen = false;
        // As in queryAnimals: far below any date, so the first scan on a side always sets these
        // fields.
        TDateTime lastDate = -1e18;
        QString visibleId;
        std::optional<double> kg;
        TDateTime weighed = -1e18;
    };
    struct Acc
    {
        QString eid;
        Side side[2];
        // An empty but non-null string is not possible here, because the query skips empty IDs.
        // isNull alone says whether a lookup was found.
        QString lookupId; // null when the EID has no lookup with a visible ID
    };
    std::vector<Acc> acc;
    EidIndex byEid;
    TSQLQuery q;
    // ?3 selects the preferred creator's lookup in column 7; without one, any lookup with a
    // visible ID; otherwise null.
    const SqlParam p[] = {fromUid, toUid, preferredCreator};
    // The lookup's visible ID comes with each scan, the account's first: probes of the lookup
    // indexes in the engine, no sort.
    if (!DoQuery(q,
            QStringLiteral("SELECT s.Eid, s.Date, s.SessionUid, s.VisibleID, s.Value1, s.Value2, "
                           "s.Value3, coalesce((SELECT l.VisibleID FROM Lookup l WHERE "
                           "l.Creator = ?3 AND l.Eid = s.Eid AND l.VisibleID <> ''), (SELECT "
                           "l.VisibleID FROM Lookup l WHERE l.Eid = s.Eid AND l.VisibleID <> '' "
                           "LIMIT 1)) FROM Scan s WHERE s.SessionUid IN (?1, ?2)"),
            p)) {
        failWith(error, dbLastError());
        return CompareStatus::ReadFailed;
    }
    int unreadable[2] = {0, 0};
    for (; !q.eof(); q.next()) {
        const QStringView eid = q.asView(0);
        if (eid.isEmpty())
            continue;
        // The query returns only the two sessions, so every row not from fromUid belongs to the to
        // side.
        const int sideIndex = q.asView(2) == fromUid ? 0 : 1;
        const SessionSlots &s = sessions[size_t(sideIndex == 0 ? fromIndex : toIndex)];
        bool added = false;
        const int a = byEid.find(eid, int(acc.size()), &added);
        // The new entry starts with both sides unseen.
        if (added)
            acc.push_back({eid.toString(), {}, {}});
        Side &x = acc[size_t(a)].side[sideIndex];
        const TDateTime date = q.asFloat(1);
        x.seen = true;
        if (date >= x.lastDate) {
            x.lastDate = date;
            x.visibleId = q.asString(3);
        }
        // Column 7 depends only on the EID, so the first non-null value is kept for all later
        // scans.
        if (!q.isNull(7) && acc[size_t(a)].lookupId.isNull())
            acc[size_t(a)].lookupId = q.asString(7);
        bool weighable = false;
        if (auto kg = scanWeight(&s, q, 4, &weighable)) {
            // The latest readable weight is tracked apart from the latest scan, so a later scan
            // without a weight does not clear an earlier one.
            if (date >= x.weighed) {
                x.weighed = date;
                x.kg = kg;
            }
        } else if (weighable) {
            ++unreadable[sideIndex];
        }
    }
    if (q.failed()) {
        failWith(error, q.error());
        return CompareStatus::ReadFailed;
    }

    out.rows.reserve(acc.size());
    for (const Acc &a : acc) {
        CompareRow r;
        r.eid = a.eid;
        const Side &f = a.side[0];
        const Side &t = a.side[1];
        r.status = f.seen && t.seen ? CompareRow::Status::Both
            : f.seen                ? CompareRow::Status::Missing
                                    : CompareRow::Status::New;
        // Order of preference: the lookup's ID, then the to side's latest scan ID, then the from
        // side's.
        r.visibleId = !a.lookupId.isNull() ? a.lookupId : t.seen ? t.visibleId : f.visibleId;
        if (f.seen) {
            r.fromWeight = f.kg;
            // The weighing date when the side has a weight, else its last scan date.
            r.fromDate = f.kg ? f.weighed : f.lastDate;
        }
        if (t.seen) {
            r.toWeight = t.kg;
            r.toDate = t.kg ? t.weighed : t.lastDate;
        }
        if (f.seen && t.seen) {
            // Days are set whenever the animal is on both sides, even without weights; gain needs
            // both weights.
            r.days = daysBetween(r.fromDate, r.toDate);
            if (f.kg && t.kg) {
                const GainResult g
                    = gainBetween({r.fromDate, {}, {}, *f.kg}, {r.toDate, {}, {}, *t.kg});
                r.gain = g.gain;
                r.dailyGain = g.dailyGain;
            }
        }
        out.rows.push_back(std::move(r));
    }
    std::sort(out.rows.begin(), out.rows.end(), [](const CompareRow &a, const CompareRow &b) {
        // missing, both, new
        auto rank = [](CompareRow::Status s) {
            // Rank 0 for missing, 1 for both, 2 for new; within a rank, by EID.
            return s == CompareRow::Status::Missing ? 0 : s == CompareRow::Status::Both ? 1 : 2;
        };
        return rank(a.status) != rank(b.status) ? rank(a.status) < rank(b.status) : a.eid < b.eid;
    });
    out.summary = summarize(out.rows);
    out.summary.fromUnreadable = unreadable[0];
    out.summary.toUnreadable = unreadable[1];
    // Lets summaryText tell a session with no weight caption apart from one whose values do not
    // read.
    out.summary.fromHasWeightCaption = sessions[size_t(fromIndex)].weightSlotCount > 0;
    out.summary.toHasWeightCaption = sessions[size_t(toIndex)].weightSlotCount > 0;
    return CompareStatus::Done;
}

QString summaryText(const Comparison &c)
{
    const CompareSummary &s = c.summary;
    // Formats with fixed decimals: 3 for daily gains, 1 for the total.
    auto kg = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
    auto named = [](const TScanSession &x) {
        // The session's quoted name, else its Uid when it has no name.
        return x.Name.isEmpty() ? x.Uid : QStringLiteral("\"%1\"").arg(x.Name);
    };
    QStringList lines;
    lines << QStringLiteral("From %1 to %2: %3 in both, %4 missing (only in the first), %5 new "
                            "(only in the second).")
                 .arg(named(c.from), named(c.to))
                 .arg(s.both)
                 .arg(s.missing)
                 .arg(s.added);
    // withGain > 0 means summarize set all four optional statistics, so dereferencing them is
    // valid.
    if (s.withGain > 0)
        lines << QStringLiteral("Daily gain of %1 animals weighed in both: mean %2, median %3, "
                                "lowest %4, highest %5 kg/day; total gain %6 kg.")
                     .arg(s.withGain)
                     .arg(kg(*s.meanDailyGain, 3), kg(*s.medianDailyGain, 3),
                         kg(*s.lowestDailyGain, 3), kg(*s.highestDailyGain, 3), kg(s.totalGain, 1));
    else
        lines << QStringLiteral("No animal has a gain per day: none was weighed in both on "
                                "different days.");
    for (int side = 0; side < 2; ++side) {
        const TScanSession &x = side == 0 ? c.from : c.to;
        const bool has = side == 0 ? s.fromHasWeightCaption : s.toHasWeightCaption;
        const int bad = side == 0 ? s.fromUnreadable : s.toUnreadable;
        // A missing weight caption is reported instead of the unreadable count for that side.
        if (!has)
            lines << QStringLiteral("%1 has no weight caption (see kestrun-cli traits).")
                         .arg(named(x));
        else if (bad > 0)
            lines
                << QStringLiteral("%1: %2 scans without a readable weight.").arg(named(x)).arg(bad);
    }
    return lines.join(QLatin1Char('\n'));
}

bool writeComparison(const Comparison &c, const QString &fileName, TTableType type, QString *error)
{
    TTableOptions options;
    options.type = type;
    options.title = QStringLiteral("Comparison");
    options.csvHeader = true;
    // The order of the columns must match the order of the cells built for each row below.
    const std::vector<TTableColumn> columns = {
        {QStringLiteral("Status"), TCellKind::Text},
        // ="..." in CSV: a spreadsheet would round a 15-digit number for good.
        {QStringLiteral("EID"), TCellKind::Text, false, true},
        {QStringLiteral("VisibleID"), TCellKind::Text},
        {QStringLiteral("FromWeight"), TCellKind::Value},
        {QStringLiteral("ToWeight"), TCellKind::Value},
        {QStringLiteral("Days"), TCellKind::Value},
        {QStringLiteral("Gain"), TCellKind::Value},
        {QStringLiteral("DailyGain"), TCellKind::Value},
    };
    auto number = [](const std::optional<double> &v) {
        // Up to 15 significant digits; an absent value gives an empty cell.
        return v ? TTableCell {QString::number(*v, 'g', 15), *v} : TTableCell {};
    };
    TTableFile file(options);
    if (!file.open(fileName, columns))
        return failWith(error, file.error());
    for (const CompareRow &r : c.rows) {
        TTableRow row;
        // Text cells carry 0 as their number, and Days is empty unless the animal is in both
        // sessions.
        row.cells = {{statusName(r.status), 0}, {r.eid, 0}, {r.visibleId, 0}, number(r.fromWeight),
            number(r.toWeight),
            r.days ? TTableCell {QString::number(*r.days), double(*r.days)} : TTableCell {},
            number(r.gain), number(r.dailyGain)};
        // The first failed row stops the export with the writer's error; commit is never reached.
        if (!file.add(row))
            return failWith(error, file.error());
    }
    if (!file.commit())
        return failWith(error, file.error());
    return true;
}
