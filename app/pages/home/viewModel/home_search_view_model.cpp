/*
 * Keeps the location filters of the search panel and the local API address built from them. Area,
 * ISP and postal documents, stored or downloaded, become full lists. Scope updates narrow these by
 * country and state, and typed text then narrows only the shown models. A pick sets the scope or
 * looks up the parent places, writes the input texts and rebuilds the address once. States and
 * cities are gathered from the shown countries, so that model must be set before updateStates and
 * updateCities run.
 */
#include "pages/home/viewModel/home_search_view_model.h"

#include <QDebug>
#include <QPointer>

namespace halden::app {

QList<CountryModel> areaFromJson(const Json& document) { return listFromJson<CountryModel>(document); }

// Turns an object such as {"US": [...], "DE": [...]} into one pair per country, the code and its
// records. A ConversionError abandons the whole index, so a caller does not receive a partly
// filled one.
template <class T>
CountryIndex<T> countryIndexFromJson(const Json& document) {
    if (!document.is_object()) throw ConversionError("expected an object");
    CountryIndex<T> index;
    for (const auto& [country, list] : document.items()) {
        index.push_back({QString::fromStdString(country), listFromJson<T>(list)});
    }
    return index;
}
// The template body lives in this source file, so other files can link only against the types
// instantiated here. A further record type needs its own line.
template CountryIndex<IspModel> countryIndexFromJson<IspModel>(const Json&);
template CountryIndex<PostalModel> countryIndexFromJson<PostalModel>(const Json&);

namespace {

// Without a country the lists of all countries are run together. With one, the first entry of that
// exact code is returned, or an empty list when there is none. An empty string is not "no
// country": it is compared like any other code.
template <class T>
QList<T> joined(const CountryIndex<T>& index, const std::optional<QString>& country) {
    QList<T> out;
    for (const auto& [code, list] : index) {
        if (!country) {
            out += list;
        } else if (code == *country) {
            return list;
        }
    }
    return out;
}

// Entries whose code or name contains `text`, in lower case.
template <class T, class Key>
QList<T> filtered(const QList<T>& all, const QString& text, Key key) {
    // Both sides are lowered, and the match may fall anywhere: "s" finds both "US" and "ES". The
    // order of the input list is kept.
    const QString wanted = text.toLower();
    QList<T> out;
    for (const T& item : all) {
        if (key(item).toLower().contains(wanted)) out.push_back(item);
    }
    return out;
}

const QString& codeOf(const auto& item) { return item.code; }
const QString& nameOf(const auto& item) { return item.name; }

QString orAll(const QString& text) { return text.isEmpty() ? QStringLiteral("all") : text; }

}  // namespace

HomeSearchViewModel::HomeSearchViewModel(AppConfig& config, LocalStorage& storage, RequestRepository& repository,
                                         QObject* parent)
    : QObject(parent), m_config(config), m_storage(storage), m_repository(repository) {
    // The address contains the engine's port and key, so it goes stale whenever the link changes.
    connect(&m_repository.engineLink(), &EngineLink::changed, this, &HomeSearchViewModel::updateApiURL);
}

// ---- inputs ------------------------------------------------------------

void HomeSearchViewModel::setInput(QString& field, const QString& text, void (HomeSearchViewModel::*changed)(),
                                   bool rebuildUrl) {
    // An unchanged text stops here, with neither a signal nor a rebuild.
    if (field == text) return;
    field = text;
    emit(this->*changed)();
    // Picks pass false because they change several fields and rebuild once at the end.
    if (rebuildUrl) updateApiURL();
}

void HomeSearchViewModel::setCountryText(const QString& t) { setInput(m_countryText, t, &HomeSearchViewModel::countryTextChanged, true); }
void HomeSearchViewModel::setStateText(const QString& t) { setInput(m_stateText, t, &HomeSearchViewModel::stateTextChanged, true); }
void HomeSearchViewModel::setCityText(const QString& t) { setInput(m_cityText, t, &HomeSearchViewModel::cityTextChanged, true); }
void HomeSearchViewModel::setIspText(const QString& t) { setInput(m_ispText, t, &HomeSearchViewModel::ispTextChanged, true); }
void HomeSearchViewModel::setPostalText(const QString& t) { setInput(m_postalText, t, &HomeSearchViewModel::postalTextChanged, true); }
void HomeSearchViewModel::setStartIpText(const QString& t) { setInput(m_startIpText, t, &HomeSearchViewModel::startIpTextChanged, true); }
void HomeSearchViewModel::setEndIpText(const QString& t) { setInput(m_endIpText, t, &HomeSearchViewModel::endIpTextChanged, true); }
// updateApiURL writes this field and the next one itself, so a rebuild from here would enter it a
// second time.
void HomeSearchViewModel::setApiPortText(const QString& t) { setInput(m_apiPortText, t, &HomeSearchViewModel::apiPortTextChanged, false); }
void HomeSearchViewModel::setApiUrlText(const QString& t) { setInput(m_apiUrlText, t, &HomeSearchViewModel::apiUrlTextChanged, false); }

QString HomeSearchViewModel::locationInputText(const QString& typed) {
    QString kept;
    kept.reserve(typed.size());
    for (QChar c : typed) {
        // Drops the ideographs U+4E00 to U+9FA5 and keeps the rest: "a中b" becomes "ab". The test
        // sees UTF-16 units, so a character stored as a surrogate pair lies outside the range and
        // stays.
        if (c.unicode() < 0x4E00 || c.unicode() > 0x9FA5) kept.append(c);
    }
    return kept;
}

QString HomeSearchViewModel::ipInputText(const QString& typed) {
    QString kept;
    for (QChar c : typed) {
        // This filters characters, not the form of an address: "1a2.3" becomes "12.3", while
        // "1..2" and "999" pass unchanged.
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')) kept.append(c);
    }
    return kept;
}

LineFilters HomeSearchViewModel::searchFilters() const {
    // The values are matched by position and are all strings, so a wrong order would compile and
    // quietly filter by the wrong field.
    return {m_countryText, m_stateText, m_cityText, m_ispText, m_postalText, m_startIpText, m_endIpText};
}

bool HomeSearchViewModel::searchIsEmpty() const {
    // These are the same seven texts that searchFilters passes on. A new filter has to be added in
    // both places.
    return m_countryText.isEmpty() && m_stateText.isEmpty() && m_cityText.isEmpty() && m_ispText.isEmpty() &&
           m_postalText.isEmpty() && m_startIpText.isEmpty() && m_endIpText.isEmpty();
}

// ---- drop-down flags ---------------------------------------------------

void HomeSearchViewModel::setFlag(bool& field, bool on, void (HomeSearchViewModel::*changed)()) {
    if (field == on) return;
    field = on;
    emit(this->*changed)();
}

void HomeSearchViewModel::setIsShowCountrySearch(bool on) { setFlag(m_isShowCountrySearch, on, &HomeSearchViewModel::isShowCountrySearchChanged); }
void HomeSearchViewModel::setIsShowStateSearch(bool on) { setFlag(m_isShowStateSearch, on, &HomeSearchViewModel::isShowStateSearchChanged); }
void HomeSearchViewModel::setIsShowCitySearch(bool on) { setFlag(m_isShowCitySearch, on, &HomeSearchViewModel::isShowCitySearchChanged); }
void HomeSearchViewModel::setIsShowIspSearch(bool on) { setFlag(m_isShowIspSearch, on, &HomeSearchViewModel::isShowIspSearchChanged); }
void HomeSearchViewModel::setIsShowPostalSearch(bool on) { setFlag(m_isShowPostalSearch, on, &HomeSearchViewModel::isShowPostalSearchChanged); }
void HomeSearchViewModel::setIsCountrySearchHover(bool on) { setFlag(m_isCountrySearchHover, on, &HomeSearchViewModel::isCountrySearchHoverChanged); }
void HomeSearchViewModel::setIsStateSearchHover(bool on) { setFlag(m_isStateSearchHover, on, &HomeSearchViewModel::isStateSearchHoverChanged); }
void HomeSearchViewModel::setIsCitySearchHover(bool on) { setFlag(m_isCitySearchHover, on, &HomeSearchViewModel::isCitySearchHoverChanged); }
void HomeSearchViewModel::setIsIspSearchHover(bool on) { setFlag(m_isIspSearchHover, on, &HomeSearchViewModel::isIspSearchHoverChanged); }
void HomeSearchViewModel::setIsPostalSearchHover(bool on) { setFlag(m_isPostalSearchHover, on, &HomeSearchViewModel::isPostalSearchHoverChanged); }

void HomeSearchViewModel::showOnly(Dropdown dropdown) {
    // The flags change one after another, so two can be true for a moment: going from City to
    // Country raises Country first and lowers City two calls later. A listener should not assume
    // that only one is open during a signal.
    setIsShowCountrySearch(dropdown == Dropdown::Country);
    setIsShowStateSearch(dropdown == Dropdown::State);
    setIsShowCitySearch(dropdown == Dropdown::City);
    setIsShowIspSearch(dropdown == Dropdown::Isp);
    setIsShowPostalSearch(dropdown == Dropdown::Postal);
}

void HomeSearchViewModel::closeAllSearchViews() {
    setIsShowCountrySearch(false);
    setIsShowStateSearch(false);
    setIsShowCitySearch(false);
    setIsShowIspSearch(false);
    setIsShowPostalSearch(false);
}

// ---- location data -----------------------------------------------------

void HomeSearchViewModel::setAllCountryModels(QList<CountryModel> countries) {
    m_allCountryModels = std::move(countries);
    // The shown countries must be replaced first, because the two updates below read that model
    // and would otherwise gather states and cities from the old data. ISPs and postal codes come
    // from their own documents and stay as they are.
    m_countryModels.reset(m_allCountryModels);
    updateStates();
    updateCities();
}

void HomeSearchViewModel::setAllStateModels(QList<StateModel> states) {
    // The scope and the shown list are replaced together, so a filter typed earlier no longer
    // applies to the new states. Cities, ISPs and postal codes follow the same pattern.
    m_allStateModels = std::move(states);
    m_stateModels.reset(m_allStateModels);
}

void HomeSearchViewModel::setAllCityModels(QList<CityModel> cities) {
    m_allCityModels = std::move(cities);
    m_cityModels.reset(m_allCityModels);
}

void HomeSearchViewModel::setAllIspCountries(CountryIndex<IspModel> isps) {
    // The full index is kept, so that a later pick can narrow it by country without reading the
    // document again.
    m_allIspCountries = std::move(isps);
    updateIsps();
}

void HomeSearchViewModel::setAllIspModels(QList<IspModel> isps) {
    m_allIspModels = std::move(isps);
    m_ispModels.reset(m_allIspModels);
}

void HomeSearchViewModel::setAllPostalCountries(CountryIndex<PostalModel> postals) {
    m_allPostalCountries = std::move(postals);
    updatePostals();
}

void HomeSearchViewModel::setAllPostalModels(QList<PostalModel> postals) {
    m_allPostalModels = std::move(postals);
    m_postalModels.reset(m_allPostalModels);
}

void HomeSearchViewModel::getLocalJsonFile() {
    // Each stored document is read on its own: one that does not read is
    // logged and skipped, the others still load.
    const auto load = [this](const QString& key, const auto& apply) {
        const std::optional<Json> document = m_storage.getLocationJson(key);
        // With no stored document the data in use stays untouched, and nothing is logged.
        if (!document) return;
        try {
            // The document is converted before the setter runs, so a failed conversion leaves the
            // lists as they were.
            apply(*document);
        } catch (const ConversionError& e) {
            qWarning().noquote() << "stored" << key << "is not location data:" << e.what();
        }
    };
    load(prefkeys::AreaJson, [this](const Json& d) { setAllCountryModels(areaFromJson(d)); });
    load(prefkeys::IspJson, [this](const Json& d) { setAllIspCountries(countryIndexFromJson<IspModel>(d)); });
    load(prefkeys::PostalJson, [this](const Json& d) { setAllPostalCountries(countryIndexFromJson<PostalModel>(d)); });
}

void HomeSearchViewModel::getJsonFileFrom(const ConfigModel& config) {
    const QList<QPair<QString, std::optional<QString>>> files = {
        {prefkeys::AreaJson, config.area_json},
        {prefkeys::IspJson, config.isp_json},
        {prefkeys::PostalJson, config.postal_json},
    };
    for (const auto& [key, address] : files) {
        // A file without an address is passed over and gets no locationFileDone signal, so a
        // listener cannot count on three of them.
        if (!address || address->isEmpty()) continue;
        // The key is copied into the callback because the reply can arrive after this loop and its
        // list are gone.
        jsonFileRequest(*address, [self = QPointer(this), key = key](std::optional<Json> document) {
            if (self) self->applyLocationFile(key, document);
        });
    }
}

void HomeSearchViewModel::jsonFileRequest(const QString& address, std::function<void(std::optional<Json>)> done) {
    // The three callbacks below hold copies of finishOnce, so the flag is shared on the heap, and
    // only the first call reaches `done`. After a success, the empty result of the last callback
    // is therefore ignored. This relies on the body arriving first, since an earlier empty result
    // would win over the document.
    auto handled = std::make_shared<bool>(false);
    auto finishOnce = [done, handled](std::optional<Json> document) {
        if (*handled) return;
        *handled = true;
        if (done) done(std::move(document));
    };
    m_repository.fileRequest(
        address,
        [finishOnce, address](const ResponseBody& body) {
            if (const Json* json = std::get_if<Json>(&body)) {
                finishOnce(*json);
            } else if (const QString* text = std::get_if<QString>(&body)) {
                // A file served under a non-JSON type is still read as JSON.
                try {
                    finishOnce(parseJsonText(*text));
                } catch (const ConversionError& e) {
                    qWarning().noquote() << "location file" << address << "is not JSON:" << e.what();
                    finishOnce(std::nullopt);
                }
            } else {
                qWarning().noquote() << "location file" << address << "came back empty";
                finishOnce(std::nullopt);
            }
        },
        [finishOnce](int, const QString&) { finishOnce(std::nullopt); },
        [finishOnce](Outcome<ResponseBody>) { finishOnce(std::nullopt); });
}

void HomeSearchViewModel::applyLocationFile(const QString& key, const std::optional<Json>& document) {
    bool applied = false;
    if (document) {
        // Read first; only a document that reads as location data of its
        // kind replaces the stored one and the data in use.
        try {
            if (key == prefkeys::AreaJson) {
                auto countries = areaFromJson(*document);
                m_storage.saveLocationJson(key, *document);
                setAllCountryModels(std::move(countries));
            } else if (key == prefkeys::IspJson) {
                auto isps = countryIndexFromJson<IspModel>(*document);
                m_storage.saveLocationJson(key, *document);
                setAllIspCountries(std::move(isps));
            } else {
                // Every key other than the two above is read as postal data, so a further kind of
                // file needs its own branch before this one.
                auto postals = countryIndexFromJson<PostalModel>(*document);
                m_storage.saveLocationJson(key, *document);
                setAllPostalCountries(std::move(postals));
            }
            applied = true;
        } catch (const ConversionError& e) {
            qWarning().noquote() << "downloaded" << key << "is not location data, kept the stored one:" << e.what();
        }
    }
    // Sent on failure too: false covers both a download without a document and one that did not
    // convert.
    emit locationFileDone(key, applied);
}

// ---- scope -------------------------------------------------------------

void HomeSearchViewModel::updateStates(const std::optional<QString>& country) {
    QList<StateModel> states;
    // The shown countries are searched, not the full list. With a country limit in force, only the
    // states of the limited countries are gathered. A code that is not shown leaves the list
    // empty.
    for (const CountryModel& c : m_countryModels.records()) {
        if (!country) {
            states += c.states;
        } else if (c.code == *country) {
            states = c.states;
            break;
        }
    }
    setAllStateModels(std::move(states));
}

void HomeSearchViewModel::updateCities(const std::optional<QString>& country, const std::optional<QString>& state) {
    QList<CityModel> cities;
    const auto& countries = m_countryModels.records();
    // With a country, its cities are taken, or only those of the given state. With a state alone,
    // the first shown country that has this code supplies them. With neither, the cities of all
    // shown countries are joined. An unknown code gives an empty list.
    if (country) {
        auto c = std::find_if(countries.begin(), countries.end(), [&](const CountryModel& m) { return m.code == *country; });
        if (c != countries.end()) {
            for (const StateModel& s : c->states) {
                if (!state) {
                    cities += s.citys;
                } else if (s.code == *state) {
                    cities = s.citys;
                    break;
                }
            }
        }
    } else {
        bool found = false;
        for (const CountryModel& c : countries) {
            for (const StateModel& s : c.states) {
                if (!state) {
                    cities += s.citys;
                } else if (s.code == *state) {
                    cities = s.citys;
                    // The break leaves only the inner loop. Without the flag, a later country with
                    // the same state code would overwrite the cities already found.
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
    }
    setAllCityModels(std::move(cities));
}

void HomeSearchViewModel::updateIsps(const std::optional<QString>& country) {
    setAllIspModels(joined(m_allIspCountries, country));
}

void HomeSearchViewModel::updatePostals(const std::optional<QString>& country) {
    setAllPostalModels(joined(m_allPostalCountries, country));
}

// ---- filters -----------------------------------------------------------

void HomeSearchViewModel::searchCountry(const QString& text) {
    // Typed text changes only the shown countries; the state and city scopes wait for a pick or
    // for the text to be cleared.
    if (!text.isEmpty()) {
        m_countryModels.reset(filtered(m_allCountryModels, text, codeOf<CountryModel>));
        return;
    }
    const QString limit = m_config.getLimitCountry();
    if (!limit.isEmpty()) {
        QList<CountryModel> limited;
        // Codes are matched without regard to case, and the result follows the order of the limit:
        // "us,DE" shows US before DE. Unknown codes are left out. Nothing is trimmed, so a code
        // must stand without spaces.
        for (const QString& code : limit.split(QLatin1Char(','))) {
            auto c = std::find_if(m_allCountryModels.begin(), m_allCountryModels.end(), [&](const CountryModel& m) {
                return m.code.compare(code, Qt::CaseInsensitive) == 0;
            });
            if (c != m_allCountryModels.end()) limited.push_back(*c);
        }
        m_countryModels.reset(std::move(limited));
        updateStates();
        updateCities();
        return;
    }
    // Clearing the text without a limit opens every scope again. The model comes first, because
    // the state and city updates read it.
    m_countryModels.reset(m_allCountryModels);
    updateStates();
    updateCities();
    updateIsps();
    updatePostals();
}

void HomeSearchViewModel::searchState(const QString& text) {
    if (!text.isEmpty()) {
        m_stateModels.reset(filtered(m_allStateModels, text, codeOf<StateModel>));
        return;
    }
    // Clearing the text also widens the city scope to all shown countries, whichever state was
    // picked before.
    m_stateModels.reset(m_allStateModels);
    updateCities();
}

void HomeSearchViewModel::searchCity(const QString& text) {
    // Filtering starts from the whole scope rather than from the rows now shown, so deleting a
    // character brings entries back.
    m_cityModels.reset(text.isEmpty() ? m_allCityModels : filtered(m_allCityModels, text, codeOf<CityModel>));
}

void HomeSearchViewModel::searchIsp(const QString& text) {
    // ISPs and postal codes are matched by name, the same value that their picks write into the
    // input.
    m_ispModels.reset(text.isEmpty() ? m_allIspModels : filtered(m_allIspModels, text, nameOf<IspModel>));
}

void HomeSearchViewModel::searchPostal(const QString& text) {
    m_postalModels.reset(text.isEmpty() ? m_allPostalModels : filtered(m_allPostalModels, text, nameOf<PostalModel>));
}

// ---- picks -------------------------------------------------------------

void HomeSearchViewModel::selectCountry(const QString& code) {
    // The scopes change before the texts, so a listener to countryTextChanged already finds the
    // new lists. The four narrower texts are cleared because they may not exist in the new
    // country. Rebuilding only at the end keeps a mix such as the new country with the old state
    // out of the address.
    updateStates(code);
    updateCities(code);
    updateIsps(code);
    updatePostals(code);
    setIsShowCountrySearch(false);
    setInput(m_countryText, code, &HomeSearchViewModel::countryTextChanged, false);
    setInput(m_stateText, QString(), &HomeSearchViewModel::stateTextChanged, false);
    setInput(m_cityText, QString(), &HomeSearchViewModel::cityTextChanged, false);
    setInput(m_ispText, QString(), &HomeSearchViewModel::ispTextChanged, false);
    setInput(m_postalText, QString(), &HomeSearchViewModel::postalTextChanged, false);
    updateApiURL();
}

void HomeSearchViewModel::selectState(const QString& code) {
    // The country is derived from the state, so a state can be picked first. An unknown code gives
    // an empty country, which matches no ordinary entry: the city list empties and the country
    // text is cleared.
    const QString country = getCountry(code);
    updateCities(country, code);
    setIsShowStateSearch(false);
    setInput(m_stateText, code, &HomeSearchViewModel::stateTextChanged, false);
    setInput(m_countryText, country, &HomeSearchViewModel::countryTextChanged, false);
    setInput(m_cityText, QString(), &HomeSearchViewModel::cityTextChanged, false);
    updateApiURL();
}

void HomeSearchViewModel::selectCity(const QString& code) {
    // Both parents are filled in from the city, and an unknown code clears them. The scopes are
    // not narrowed here, so the other lists keep their entries.
    const auto [country, state] = getCountryAndState(code);
    setIsShowCitySearch(false);
    setInput(m_cityText, code, &HomeSearchViewModel::cityTextChanged, false);
    setInput(m_countryText, country, &HomeSearchViewModel::countryTextChanged, false);
    setInput(m_stateText, state, &HomeSearchViewModel::stateTextChanged, false);
    updateApiURL();
}

void HomeSearchViewModel::selectIsp(const QString& name) {
    setIsShowIspSearch(false);
    setInput(m_ispText, name, &HomeSearchViewModel::ispTextChanged, false);
    updateApiURL();
}

void HomeSearchViewModel::selectPostal(const QString& name) {
    setIsShowPostalSearch(false);
    setInput(m_postalText, name, &HomeSearchViewModel::postalTextChanged, false);
    updateApiURL();
}

QString HomeSearchViewModel::getCountry(const QString& stateCode) const {
    // The full list is walked, so a typed filter or a country limit cannot hide the owner. Where
    // two countries share a state code, the first in the list wins. getCountryAndState follows the
    // same rule for cities.
    for (const CountryModel& c : m_allCountryModels) {
        for (const StateModel& s : c.states) {
            if (s.code == stateCode) return c.code;
        }
    }
    return {};
}

QPair<QString, QString> HomeSearchViewModel::getCountryAndState(const QString& cityCode) const {
    for (const CountryModel& c : m_allCountryModels) {
        for (const StateModel& s : c.states) {
            for (const CityModel& city : s.citys) {
                if (city.code == cityCode) return {c.code, s.code};
            }
        }
    }
    return {};
}

void HomeSearchViewModel::updateApiURL() {
    const EngineLink& engine = m_repository.engineLink();
    const QString port = QString::number(engine.shownPort());
    // Each rebuild writes the engine's port here and replaces the address below, so text typed
    // into either field lasts only until the next one.
    setApiPortText(port);
    const QString address = m_deviceAddress ? m_deviceAddress() : QString();
    // An empty place, ISP or postal text is written as "all", but an empty start or end stays
    // blank. With only the country "US" set, the query has "country=US&state=all&city=all" and
    // later "start=&end=".
    setApiUrlText(QStringLiteral("http://") + address + u':' + port + QStringLiteral("/v1/ips?num=1&country=") +
                  orAll(m_countryText) + QStringLiteral("&state=") + orAll(m_stateText) + QStringLiteral("&city=") +
                  orAll(m_cityText) + QStringLiteral("&zip=") + orAll(m_postalText) +
                  QStringLiteral("&t=txt&port=40000&isp=") + orAll(m_ispText) + QStringLiteral("&start=") +
                  m_startIpText + QStringLiteral("&end=") + m_endIpText + QStringLiteral("&key=") + engine.key());
}

}  // namespace halden::app
