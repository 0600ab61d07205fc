// The device page's add of a device of the cloud platform: from the cloud form's texts (domain,
// login, password, group) to the device id and server, the service's answer, and one record per
// device (a recorder with one more per channel). The page supplies what only it can do (bring a
// record up, show a notice, the record strategy, store and refresh) through CloudAddSink.
#pragma once

#include "app/DevInfoRecord.h"
#include "cloud/CloudAnswer.h"

#include <QString>
#include <functional>
#include <string>

// The cloud form as typed.
struct CloudAddForm {
    std::string strDomain, strLogin, strPassword, strGroup;
};

// What the form check decided.
enum class CloudAddCheck {
    Ok,
    NoGroup,          // nothing happens
    FocusDomain,      // the focus goes to the field, no message
    FocusLogin,
    FocusPassword,
    LoginTooLong,     // longer than the record's field: refused, never cut
    PasswordTooLong,
};

// The device id and the server of a checked form, and the domain text the records keep.
struct CloudAddTarget {
    std::string strDevId, strServer, strDomain;
};

// Checks the form and splits its domain; a domain without "." gets "." and `cloudDomain`.
// Login and password are trimmed at once, the domain once the checks have passed.
CloudAddCheck PrepareCloudAdd(CloudAddForm& form, const std::string& cloudDomain, CloudAddTarget& target);

// The service's answer to the device query.
struct CloudAddAnswer {
    int nResult = 0;       // the client's result code
    bool bParsed = false;  // the answer parsed to a root element
    CloudAnswer answer;
};
// Asks the service for the device (blocking: the cloud worker runs it).
CloudAddAnswer RequestCloudAdd(const CloudAddTarget& target, const CloudAddForm& form);

// True when the answer would add the device asked for once the records of `replaceDevId` (cloud
// records of that id) are gone: a modify removes the device only then.
bool CloudAddWouldAdd(const CloudAddAnswer& a, const CloudAddTarget& target, const std::string& replaceDevId);

struct CloudAddSink {
    std::function<void(const QString& text)> ShowNotice;
    // The record's stream objects (and the login-only P2P stream when asked).
    std::function<void(DevInfoRecord& rec, bool bLoginStream)> BringUp;
    // The record strategy page's default strategy takes the device (when the page made it).
    std::function<void(const DevInfoRecord& rec)> AddToDefaultScheme;
    // Devices were added: store the device file, make the default strategy, rebuild the trees.
    std::function<void()> Added;
};

// Walks the answer on the user-interface thread, adds the device asked for (with its channels)
// and tells the operator; returns how many devices were added.
int ApplyCloudAdd(const CloudAddAnswer& a, const CloudAddForm& form, const CloudAddTarget& target, const CloudAddSink& sink);
