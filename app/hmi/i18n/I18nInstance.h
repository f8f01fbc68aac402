// Holder of a process-wide object of the language services (the sort locale,
// the converter factory): created on first use under a mutex, and only once
// the ICU data is set up, so that a missing set-up surfaces as FatalError
// "I18n data was not found!" and the next request checks again. The first
// test of the pointer takes no lock: it only changes under the mutex.
#pragma once

#include <atomic>

#include "app/hmi/i18n/QrnI18nInitialisator.h"
#include "common/system/Mutex.h"

namespace qrn { namespace hmi { namespace i18n {

template <class T>
class I18nInstance {
public:
    // `create` makes the object; it runs at most once while none exists.
    template <class Create>
    static T* get(Create create)
    {
        T* instance = s_Instance.load();
        if (instance != nullptr) {
            return instance;
        }
        qrn::common::system::MutexGuard guard(s_Mutex);
        instance = s_Instance.load();
        if (instance == nullptr) {
            checkI18nData();
            instance = create();
            s_Instance.store(instance);
        }
        return instance;
    }

    static void destroy()
    {
        qrn::common::system::MutexGuard guard(s_Mutex);
        delete s_Instance.exchange(nullptr);
    }

private:
    static std::atomic<T*> s_Instance;
    static qrn::common::system::Mutex s_Mutex;
};

template <class T>
std::atomic<T*> I18nInstance<T>::s_Instance{nullptr};
template <class T>
qrn::common::system::Mutex I18nInstance<T>::s_Mutex;

}}}
