#pragma once
#include <windows.h>

#include "TUIDragMove.h"
#include "TUIForm.h"

class TNRConex;
class TNRIdentify;
class TPlatThread;
class TUIImage;
class TUILabel;
class TUITimer;

// Outcomes of the wait (resultRequest).
enum {
    PUSH_RESULT_APPROVED = 1,
    PUSH_RESULT_CLOSED_BY_USER = 2,
    PUSH_RESULT_NOT_APPROVED = 3,
    PUSH_RESULT_REFUSED = 5,
};

// The waiting window shown while the user approves the signing request on the phone. Its
// worker thread runs the token poll (TNRConex::Request_TokenSign) and asks the window to
// close when the poll ends; the close image, the three-minute countdown or any other end of
// the window (a quit request of the host, the destruction of its owner) stop the poll with
// outcome 2.
//
// Threads: the form, its timer and mouse handlers run on the thread that called AbreForm
// (the modal loop). The worker touches only a block it shares with the form, which it keeps
// alive with a reference of its own: the flags, the outcome, a cancel flag that only this
// window sets, and a service connection of its own for the poll (a copy of the device code
// and the settings of the caller's connection). AbreForm returns only once the worker has
// ended, within a time limit; a worker still running at the limit finds nothing of the
// caller's, and its late outcome counts for nothing.
class TFRequestPush : public TUIForm {
public:
    TUIImage *imgFundo;
    TUILabel *lTituloPush;
    TUILabel *lInfoPush;
    TUILabel *lInfoPushTime;
    TUIImage *bCancelar;
    TUITimer *tWaitAutorize;
    TUIDragMove Drag; // IsMoving, MouseDownPos, FormPosAtDown
    ULONGLONG TimeLimit; // tick count (ms) at which the wait ends
    int CountdownSeconds; // 180

    // conex and identify: the service connection and the machine identity the poll uses;
    // edition: the picture set (outside 1 to 4: set 0).
    TFRequestPush(TNRConex *conex, TNRIdentify *identify, int edition = 0);
    ~TFRequestPush() override;

    // Starts the worker for the device code of the connection given to the constructor, waits
    // (3 s at most) until it runs and shows the form modally; on every way out of the modal
    // loop the poll is cancelled and the worker joined. The modal result; 0 and no window when
    // the worker did not start. Afterwards resultRequest() holds the outcome; an approval's
    // token is then the connection's signing token (in its TokenSign.buffer).
    int AbreForm(const void *key);

    int resultRequest() const;
    bool DoneRequest() const;
    bool NeedClose() const;
    bool Running_Request_TokenSign_Thread() const;

    void bCancelarClick();
    void tWaitAutorizeTimer();
    // Closes the form once (the first of the worker, the close image and the countdown).
    void RequestClose_InThread();

    // Hides the first top-level window of the class "TFMAppClass" (a program's application
    // window), so the dialog is not covered by it.
    static void HideApplicationWindow();
    // Workers of waiting windows still running in this process.
    static int RunningWorkers();

protected:
    void FormShow() override;
    void FormClose() override;
    void FormDestroy() override;
    void FormMouseDown(POINT screen) override;
    void FormMouseMove(POINT screen) override;
    void FormMouseUp(POINT screen) override;
    void FormMouseLeave() override;

private:
    struct Shared;
    Shared *shared;
    TPlatThread *worker;
    TNRConex *conex;
    TNRIdentify *identify;
    // The outcome fixed when AbreForm ended; -1 before.
    int outcome;

    static void Request_TokenSign_Thread(void *sharedBlock, void *key);
};
