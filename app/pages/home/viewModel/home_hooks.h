// What the view models need from the home controller, as functions the
// controller wires when it creates them. An unset hook does nothing (and a
// getter answers an empty value), so a view model works on its own too.
// View models keep a reference: the controller owns one HomeHooks and
// outlives them.
#pragma once

#include "model/country_model.h"
#include "model/login_model.h"

#include <functional>

namespace halden::app {

struct HomeHooks {
    // Opens the sign-in dialog.
    std::function<void()> showLoginPage;
    // Closes the location drop-downs and the personal centre.
    std::function<void()> closeAllPopupView;
    // The signed-in tail shared with the controller's own sign-in: store
    // the record and the flag, publish them, call `success`, refresh the
    // user's data and start the engine unless this run has started it.
    std::function<void(const LoginModel& record, std::function<void()> success)> signedIn;
    // Every country of the location data (the search model's list).
    std::function<QList<CountryModel>()> allCountryModels;

    void callShowLoginPage() const {
        if (showLoginPage) showLoginPage();
    }
    void callCloseAllPopupView() const {
        if (closeAllPopupView) closeAllPopupView();
    }
};

}  // namespace halden::app
