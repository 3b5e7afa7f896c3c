#pragma once

class TListSignHash;
class TPlatStringJSON;

// The walk through the cloud service's responses, apart from the transfer: the status envelope
// ("status", "message", "content") and the signatures of a signing response. TNRConex uses it
// after each request; it needs nothing of the system.
class TNRConexResponse {
public:
    // What the envelope said, after CheckReturn.
    int CodErro;         // the status, 0 when missing or not an integer
    const char *Message; // the service's "message" for a status other than 200 (UTF-8, points into
                         // the response), null when there is none
    const char *MsgErro; // the text for the user when "status" or "message" is missing, else null

    TNRConexResponse();

    // 1 when the response's status is 200. Otherwise 0, with CodErro, Message and MsgErro
    // telling why.
    int CheckReturn(TPlatStringJSON *response);
    // Loads the "content" member of response into content (logs what is missing or unusable).
    static int LoadContent(TPlatStringJSON *response, TPlatStringJSON *content);
    // The signatures of a signing response (content.signatures: id and raw_signature of each),
    // each into the element of the list with that id. 0 when one is missing, unknown, repeated
    // or not Base64; the elements read before stay signed.
    static int ReadSignatures(TPlatStringJSON *response, TListSignHash *listSignHash);
};
