#pragma once
// A process-wide object that is made on first use and destroyed while the
// application object is being torn down, instead of by the C++ runtime after main
// has returned. Widgets, pixmaps and timers must not outlive QApplication: a dialog
// kept in a plain function-local static would be destroyed after it and crash at exit.
//
//     FramelessDialog &dialog = AppScoped<FramelessDialog, RestartTag>::get(
//         [] { return new FramelessDialog(nullptr); });
//
// GUI thread only. Without an application object the object is never released.

#include <QCoreApplication>

template <typename T, typename Tag = T>
class AppScoped
{
public:
    // Returns the object, creating it with make() (which returns a new T*) the first time.
    template <typename Make>
    static T &get(Make make)
    {
        if (!object) {
            object = make();
            if (!registered && QCoreApplication::instance()) {
                qAddPostRoutine(&AppScoped::release);
                registered = true;
            }
        }
        return *object;
    }

    // The object if it exists, else null.
    static T *peek() { return object; }

    // Destroys the object now; the next get() makes a new one.
    static void release()
    {
        T *gone = object;
        object = nullptr;
        registered = false;
        delete gone;
    }

private:
    static inline T *object = nullptr;
    static inline bool registered = false;
};
