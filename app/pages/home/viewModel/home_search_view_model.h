// The location search shared by the exit list's search panel and the API
// extraction page: seven search inputs, the location data (countries with
// their states and cities, ISPs and postal codes per country), five
// drop-downs filtered as the user types, the rules by which a pick fills
// the other inputs, and the extraction API address rebuilt after every
// change (that address names the engine's port and key).
//
// The location data comes from the preference store at start
// (`getLocalJsonFile`) and from the three files the service configuration
// names (`getJsonFileFrom`). A downloaded file is stored and applied only
// when it reads as location data of its kind: a file that fails to
// download or to read leaves the stored and the shown data as they were.
#pragma once

#include "common/config.h"
#include "http/request_repository.h"
#include "pages/common/record_list_model.h"
#include "model/city_model.h"
#include "model/country_model.h"
#include "model/isp_model.h"
#include "model/postal_model.h"
#include "model/state_model.h"
#include "utils/local_storage.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

namespace halden::app {

// A per-country list in the order of its document.
template <class T>
using CountryIndex = QList<QPair<QString, QList<T>>>;

// The location documents as read and checked (throw ConversionError when a
// document is not location data of its kind).
QList<CountryModel> areaFromJson(const Json& document);
template <class T>
CountryIndex<T> countryIndexFromJson(const Json& document);

class HomeSearchViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString countryText READ countryText WRITE setCountryText NOTIFY countryTextChanged)
    Q_PROPERTY(QString stateText READ stateText WRITE setStateText NOTIFY stateTextChanged)
    Q_PROPERTY(QString cityText READ cityText WRITE setCityText NOTIFY cityTextChanged)
    Q_PROPERTY(QString ispText READ ispText WRITE setIspText NOTIFY ispTextChanged)
    Q_PROPERTY(QString postalText READ postalText WRITE setPostalText NOTIFY postalTextChanged)
    Q_PROPERTY(QString startIpText READ startIpText WRITE setStartIpText NOTIFY startIpTextChanged)
    Q_PROPERTY(QString endIpText READ endIpText WRITE setEndIpText NOTIFY endIpTextChanged)
    Q_PROPERTY(QString apiPortText READ apiPortText WRITE setApiPortText NOTIFY apiPortTextChanged)
    Q_PROPERTY(QString apiUrlText READ apiUrlText WRITE setApiUrlText NOTIFY apiUrlTextChanged)

    Q_PROPERTY(bool isShowCountrySearch READ isShowCountrySearch WRITE setIsShowCountrySearch NOTIFY isShowCountrySearchChanged)
    Q_PROPERTY(bool isShowStateSearch READ isShowStateSearch WRITE setIsShowStateSearch NOTIFY isShowStateSearchChanged)
    Q_PROPERTY(bool isShowCitySearch READ isShowCitySearch WRITE setIsShowCitySearch NOTIFY isShowCitySearchChanged)
    Q_PROPERTY(bool isShowIspSearch READ isShowIspSearch WRITE setIsShowIspSearch NOTIFY isShowIspSearchChanged)
    Q_PROPERTY(bool isShowPostalSearch READ isShowPostalSearch WRITE setIsShowPostalSearch NOTIFY isShowPostalSearchChanged)
    Q_PROPERTY(bool isCountrySearchHover READ isCountrySearchHover WRITE setIsCountrySearchHover NOTIFY isCountrySearchHoverChanged)
    Q_PROPERTY(bool isStateSearchHover READ isStateSearchHover WRITE setIsStateSearchHover NOTIFY isStateSearchHoverChanged)
    Q_PROPERTY(bool isCitySearchHover READ isCitySearchHover WRITE setIsCitySearchHover NOTIFY isCitySearchHoverChanged)
    Q_PROPERTY(bool isIspSearchHover READ isIspSearchHover WRITE setIsIspSearchHover NOTIFY isIspSearchHoverChanged)
    Q_PROPERTY(bool isPostalSearchHover READ isPostalSearchHover WRITE setIsPostalSearchHover NOTIFY isPostalSearchHoverChanged)

    // The shown drop-down lists.
    Q_PROPERTY(halden::app::RecordListModel* countryModels READ countryListModel CONSTANT)
    Q_PROPERTY(halden::app::RecordListModel* stateModels READ stateListModel CONSTANT)
    Q_PROPERTY(halden::app::RecordListModel* cityModels READ cityListModel CONSTANT)
    Q_PROPERTY(halden::app::RecordListModel* ispModels READ ispListModel CONSTANT)
    Q_PROPERTY(halden::app::RecordListModel* postalModels READ postalListModel CONSTANT)

public:
    // The drop-downs, for opening one and closing the others.
    enum class Dropdown { Country, State, City, Isp, Postal };
    Q_ENUM(Dropdown)

    HomeSearchViewModel(AppConfig& config, LocalStorage& storage, RequestRepository& repository,
                        QObject* parent = nullptr);

    // Where the device's own address comes from (the home controller's
    // lookup); without one the address is empty.
    void setDeviceAddressSource(std::function<QString()> source) { m_deviceAddress = std::move(source); }

    // --- inputs ---
    const QString& countryText() const { return m_countryText; }
    const QString& stateText() const { return m_stateText; }
    const QString& cityText() const { return m_cityText; }
    const QString& ispText() const { return m_ispText; }
    const QString& postalText() const { return m_postalText; }
    const QString& startIpText() const { return m_startIpText; }
    const QString& endIpText() const { return m_endIpText; }
    const QString& apiPortText() const { return m_apiPortText; }
    const QString& apiUrlText() const { return m_apiUrlText; }
    // Each of the seven search inputs rebuilds the API address when it changes.
    void setCountryText(const QString& text);
    void setStateText(const QString& text);
    void setCityText(const QString& text);
    void setIspText(const QString& text);
    void setPostalText(const QString& text);
    void setStartIpText(const QString& text);
    void setEndIpText(const QString& text);
    void setApiPortText(const QString& text);
    void setApiUrlText(const QString& text);

    // What a location input keeps of typed or pasted text: everything but
    // CJK ideographs (U+4E00 to U+9FA5).
    Q_INVOKABLE static QString locationInputText(const QString& typed);
    // What an address input keeps: digits and dots.
    Q_INVOKABLE static QString ipInputText(const QString& typed);

    // The seven inputs as the exit list's search, exactly as typed.
    LineFilters searchFilters() const;
    // True when all seven inputs are empty (a space counts as content).
    Q_INVOKABLE bool searchIsEmpty() const;

    // --- drop-down flags ---
    bool isShowCountrySearch() const { return m_isShowCountrySearch; }
    bool isShowStateSearch() const { return m_isShowStateSearch; }
    bool isShowCitySearch() const { return m_isShowCitySearch; }
    bool isShowIspSearch() const { return m_isShowIspSearch; }
    bool isShowPostalSearch() const { return m_isShowPostalSearch; }
    void setIsShowCountrySearch(bool on);
    void setIsShowStateSearch(bool on);
    void setIsShowCitySearch(bool on);
    void setIsShowIspSearch(bool on);
    void setIsShowPostalSearch(bool on);
    bool isCountrySearchHover() const { return m_isCountrySearchHover; }
    bool isStateSearchHover() const { return m_isStateSearchHover; }
    bool isCitySearchHover() const { return m_isCitySearchHover; }
    bool isIspSearchHover() const { return m_isIspSearchHover; }
    bool isPostalSearchHover() const { return m_isPostalSearchHover; }
    void setIsCountrySearchHover(bool on);
    void setIsStateSearchHover(bool on);
    void setIsCitySearchHover(bool on);
    void setIsIspSearchHover(bool on);
    void setIsPostalSearchHover(bool on);
    // Opens one drop-down and closes the other four.
    void showOnly(Dropdown dropdown);
    // Closes all five.
    Q_INVOKABLE void closeAllSearchViews();

    // --- location data ---
    const QList<CountryModel>& allCountryModels() const { return m_allCountryModels; }
    const QList<StateModel>& allStateModels() const { return m_allStateModels; }
    const QList<CityModel>& allCityModels() const { return m_allCityModels; }
    const CountryIndex<IspModel>& allIspCountries() const { return m_allIspCountries; }
    const QList<IspModel>& allIspModels() const { return m_allIspModels; }
    const CountryIndex<PostalModel>& allPostalCountries() const { return m_allPostalCountries; }
    const QList<PostalModel>& allPostalModels() const { return m_allPostalModels; }
    RecordList<CountryModel>& countryModels() { return m_countryModels; }
    RecordList<StateModel>& stateModels() { return m_stateModels; }
    RecordList<CityModel>& cityModels() { return m_cityModels; }
    RecordList<IspModel>& ispModels() { return m_ispModels; }
    RecordList<PostalModel>& postalModels() { return m_postalModels; }
    RecordListModel* countryListModel() { return &m_countryModels; }
    RecordListModel* stateListModel() { return &m_stateModels; }
    RecordListModel* cityListModel() { return &m_cityModels; }
    RecordListModel* ispListModel() { return &m_ispModels; }
    RecordListModel* postalListModel() { return &m_postalModels; }

    // Setting the whole catalogue also sets what is in scope and shown.
    void setAllCountryModels(QList<CountryModel> countries);
    void setAllStateModels(QList<StateModel> states);
    void setAllCityModels(QList<CityModel> cities);
    void setAllIspCountries(CountryIndex<IspModel> isps);
    void setAllIspModels(QList<IspModel> isps);
    void setAllPostalCountries(CountryIndex<PostalModel> postals);
    void setAllPostalModels(QList<PostalModel> postals);

    // Loads the stored location data.
    void getLocalJsonFile();
    // Downloads the location files the configuration names.
    void getJsonFileFrom(const ConfigModel& config);
    // One GET of a location file; `done` gets the document, or none when
    // the download failed or the body is no JSON.
    void jsonFileRequest(const QString& address, std::function<void(std::optional<Json>)> done);

    // --- scope, filters, picks ---
    void updateStates(const std::optional<QString>& country = std::nullopt);
    void updateCities(const std::optional<QString>& country = std::nullopt,
                      const std::optional<QString>& state = std::nullopt);
    void updateIsps(const std::optional<QString>& country = std::nullopt);
    void updatePostals(const std::optional<QString>& country = std::nullopt);

    Q_INVOKABLE void searchCountry(const QString& text);
    Q_INVOKABLE void searchState(const QString& text);
    Q_INVOKABLE void searchCity(const QString& text);
    Q_INVOKABLE void searchIsp(const QString& text);
    Q_INVOKABLE void searchPostal(const QString& text);

    Q_INVOKABLE void selectCountry(const QString& code);
    Q_INVOKABLE void selectState(const QString& code);
    Q_INVOKABLE void selectCity(const QString& code);
    Q_INVOKABLE void selectIsp(const QString& name);
    Q_INVOKABLE void selectPostal(const QString& name);

    // The first country of the whole catalogue with this state, or "".
    QString getCountry(const QString& stateCode) const;
    // (country, state) of the first state of the whole catalogue with this
    // city, or two empty texts.
    QPair<QString, QString> getCountryAndState(const QString& cityCode) const;

    // Rebuilds the extraction address: the device address, the port the
    // engine holds (the one asked for while it holds none), the seven
    // inputs, and last "&key=" with the engine's key, so that the address
    // works as it is. The API port field follows the same port. Rebuilt
    // too whenever the engine's port or key changes.
    Q_INVOKABLE void updateApiURL();

signals:
    void countryTextChanged();
    void stateTextChanged();
    void cityTextChanged();
    void ispTextChanged();
    void postalTextChanged();
    void startIpTextChanged();
    void endIpTextChanged();
    void apiPortTextChanged();
    void apiUrlTextChanged();
    void isShowCountrySearchChanged();
    void isShowStateSearchChanged();
    void isShowCitySearchChanged();
    void isShowIspSearchChanged();
    void isShowPostalSearchChanged();
    void isCountrySearchHoverChanged();
    void isStateSearchHoverChanged();
    void isCitySearchHoverChanged();
    void isIspSearchHoverChanged();
    void isPostalSearchHoverChanged();
    // A downloaded location file ("area_json", "isp_json", "postal_json")
    // was handled: applied, or left out (download failed or not location data).
    void locationFileDone(const QString& key, bool applied);

private:
    void setInput(QString& field, const QString& text, void (HomeSearchViewModel::*changed)(), bool rebuildUrl);
    void setFlag(bool& field, bool on, void (HomeSearchViewModel::*changed)());
    void applyLocationFile(const QString& key, const std::optional<Json>& document);

    AppConfig& m_config;
    LocalStorage& m_storage;
    RequestRepository& m_repository;
    std::function<QString()> m_deviceAddress;

    QString m_countryText, m_stateText, m_cityText, m_ispText, m_postalText, m_startIpText, m_endIpText;
    QString m_apiPortText, m_apiUrlText;
    bool m_isShowCountrySearch = false, m_isShowStateSearch = false, m_isShowCitySearch = false,
         m_isShowIspSearch = false, m_isShowPostalSearch = false;
    bool m_isCountrySearchHover = false, m_isStateSearchHover = false, m_isCitySearchHover = false,
         m_isIspSearchHover = false, m_isPostalSearchHover = false;

    QList<CountryModel> m_allCountryModels;
    QList<StateModel> m_allStateModels;
    QList<CityModel> m_allCityModels;
    CountryIndex<IspModel> m_allIspCountries;
    QList<IspModel> m_allIspModels;
    CountryIndex<PostalModel> m_allPostalCountries;
    QList<PostalModel> m_allPostalModels;
    RecordList<CountryModel> m_countryModels;
    RecordList<StateModel> m_stateModels;
    RecordList<CityModel> m_cityModels;
    RecordList<IspModel> m_ispModels;
    RecordList<PostalModel> m_postalModels;
};

}  // namespace halden::app
