#pragma once
#include <exception>
#include <string>

#include "TNRProvider.h"
#include "TPlatCriticalReport.h"
#include "TPlatTrace.h"

// The frame shared by the entry points of both provider libraries: the session mutex for the
// whole call, and any exception caught, turned into RESULT_EXCEPTION and reported.
//
// A thread that is already inside a call of this library (its modal wait dispatches the
// host's messages, and a host handler calls us again) gets the busy code at once: the objects
// of the waiting call stay as they are, and the mutex, which its owner could take again, is
// not taken twice. The library then stays loaded for the rest of the process: the host may
// be releasing its last handle on it (the system unloads the library whatever we answer),
// while the waiting call still runs in it.
//
// The report of an exception (mail, then a window) runs after the mutex is released, so
// other threads of the host are not held up by it.
class TNRProviderCall {
public:
    // What a call ended by an exception answers.
    enum { RESULT_EXCEPTION = 542 };

    // body() gives the core's code. provider may be null (the body then runs without a lock).
    template <class Body> static int Run(TNRProvider *provider, const char *name, int line, int busyCode, Body body)
    {
        if (provider && InsideCall()) {
            LOG_ERRO("%s: chamada dentro de outra chamada do provider na mesma thread, recusada\n", name);
            KeepLoaded();
            return busyCode;
        }
        int code = RESULT_EXCEPTION;
        const char *failure = nullptr;
        std::string text;
        if (provider) {
            provider->mutex.Lock();
            Enter();
        }
        try {
            code = body();
        } catch (const std::exception &e) {
            failure = e.what();
            TakeText(text, failure);
            failure = text.c_str();
        } catch (...) {
            failure = "exceção desconhecida";
        }
        if (provider) {
            Leave();
            provider->mutex.Unlock();
        }
        if (failure) {
            code = RESULT_EXCEPTION;
            sysCathShowException(failure, name, line);
        }
        return code;
    }

    // 1 while the calling thread holds the session inside a call of this library.
    static int InsideCall();

private:
    // The thread that holds the session marks itself (only it writes its own id there, so no
    // other thread ever reads its own id by mistake).
    static void Enter();
    static void Leave();
    static void KeepLoaded();
    // A copy of the exception's text for after the handler; left empty when memory is short.
    static void TakeText(std::string &text, const char *what);
};
