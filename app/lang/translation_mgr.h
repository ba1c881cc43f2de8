// The App's text table: every user-visible text is an English key looked up
// here for the current locale. Installed as a translator, so QML's qsTr()
// and C++ tr() go through the same lookup, and a locale change retranslates
// every screen.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <optional>

namespace halden::app {

struct UiLocale {
    QString languageCode;
    QString countryCode;
    bool operator==(const UiLocale&) const = default;
};

class TranslationMgr : public QTranslator {
    Q_OBJECT
public:
    struct Table {
        QString name;      // "en", "zh_tw", "vi", "id"
        QStringList keys;  // in table order
        QHash<QString, QString> texts;
    };

    // Loads the tables from the App's resources.
    explicit TranslationMgr(QObject* parent = nullptr);

    // The tables in their order: "en", "zh_tw", "vi", "id".
    const QList<Table>& keys() const { return m_tables; }
    const Table* table(const QString& name) const;

    // No locale until one is set; the fallback locale is ("en", "").
    const std::optional<UiLocale>& locale() const { return m_locale; }
    void setLocale(std::optional<UiLocale> locale);

    // The text of `key` for the current locale, falling back to English,
    // then to the key itself.
    QString text(const QString& key) const;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;
    bool isEmpty() const override { return false; }

signals:
    void localeChanged();

private:
    const QString* find(const QString& tableName, const QString& key) const;
    const QString* findByLanguage(const QString& language, const QString& key) const;

    QList<Table> m_tables;
    std::optional<UiLocale> m_locale;
};

}  // namespace halden::app
