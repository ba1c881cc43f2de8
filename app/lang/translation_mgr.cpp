/*
 * Loads the text tables once, in the constructor, and answers each lookup from memory. Qt's
 * translate calls and direct callers both end in text(), which tries the current locale, then its
 * language, then English, and last returns the key. Lookups return pointers into the tables, with
 * null meaning that the key is missing, so an entry with an empty text counts as found.
 */
#include "lang/translation_mgr.h"

#include "model/json_record.h"
#include "utils/logger_utils.h"

#include <QFile>

namespace halden::app {

namespace {

const char* const kTableNames[] = {"en", "zh_tw", "vi", "id"};

// A missing or unreadable file is logged and still yields a table with its name; entries read
// before a bad value are kept.
TranslationMgr::Table loadTable(const QString& name) {
    TranslationMgr::Table table{name, {}, {}};
    QFile file(QStringLiteral(":/halden/lang/%1.json").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        Logger::write(QStringLiteral("text table %1 is missing").arg(name), true);
        return table;
    }
    try {
        const Json json = Json::parse(file.readAll().toStdString());
        for (const auto& [key, value] : json.items()) {
            const QString k = QString::fromStdString(key);
            table.keys.push_back(k);
            table.texts.insert(k, QString::fromStdString(value.get<std::string>()));
        }
    } catch (const std::exception& e) {
        Logger::write(QStringLiteral("text table %1 is unreadable: %2").arg(name, QString::fromUtf8(e.what())),
                      true);
    }
    return table;
}

}  // namespace

TranslationMgr::TranslationMgr(QObject* parent) : QTranslator(parent) {
    for (const char* name : kTableNames) m_tables.push_back(loadTable(QLatin1String(name)));
}

const TranslationMgr::Table* TranslationMgr::table(const QString& name) const {
    for (const auto& t : m_tables) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

void TranslationMgr::setLocale(std::optional<UiLocale> locale) {
    // Setting the same locale again emits nothing, which spares the screens a needless
    // retranslation.
    if (m_locale == locale) return;
    m_locale = std::move(locale);
    emit localeChanged();
}

const QString* TranslationMgr::find(const QString& tableName, const QString& key) const {
    const Table* t = table(tableName);
    if (t == nullptr) return nullptr;
    auto it = t->texts.constFind(key);
    return it == t->texts.constEnd() ? nullptr : &*it;
}

// Compares only the part of the table name before the underscore, so "zh" finds "zh_tw". The first
// table of that language decides, even when it lacks the key.
const QString* TranslationMgr::findByLanguage(const QString& language, const QString& key) const {
    for (const auto& t : m_tables) {
        if (t.name.section(u'_', 0, 0) == language) {
            auto it = t.texts.constFind(key);
            return it == t.texts.constEnd() ? nullptr : &*it;
        }
    }
    return nullptr;
}

// Table names are compared with case: for ("zh", "TW") the name "zh_TW" matches no table, and the
// language step then finds "zh_tw". Without a locale the key comes back as it is.
QString TranslationMgr::text(const QString& key) const {
    if (!m_locale) return key;
    const auto& [language, country] = *m_locale;
    if (const QString* s = find(language + u'_' + country, key)) return *s;
    if (const QString* s = findByLanguage(language, key)) return *s;
    const UiLocale fallback{QStringLiteral("en"), QString()};
    if (const QString* s = find(fallback.languageCode + u'_' + fallback.countryCode, key)) return *s;
    if (const QString* s = find(fallback.languageCode, key)) return *s;
    return key;
}

// Context, disambiguation and count are ignored, so a source text has one translation wherever it
// is used.
QString TranslationMgr::translate(const char*, const char* sourceText, const char*, int) const {
    if (sourceText == nullptr) return {};
    return text(QString::fromUtf8(sourceText));
}

}  // namespace halden::app
