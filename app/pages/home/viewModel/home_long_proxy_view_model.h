// The long-term (static) exits: their lists, packages and bindings. The
// home controller owns the one instance; after a sign-in it calls
// `initialize`, and at start-up it hands over the stored static bindings
// (port-forward types 4 and 5) through `setPortSession`.
#pragma once

#include "pages/home/model/line_model.h"
#include "pages/home/model/used_list_model.h"

#include <QObject>

#include <optional>

namespace halden::app {

class HomeLongProxyViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Loads the static list, the used list, the countries and the packages.
    virtual void initialize() {}
    // Binds a static exit to `port`: source 1 from the static list
    // (`lineModel`), 2 from the used list (`usedListModel`).
    virtual void setPortSession(const QString& port, int source, bool isLoading,
                                const std::optional<LineModel>& lineModel,
                                const std::optional<UsedListModel>& usedListModel) {
        Q_UNUSED(port) Q_UNUSED(source) Q_UNUSED(isLoading) Q_UNUSED(lineModel) Q_UNUSED(usedListModel)
    }
};

}  // namespace halden::app
