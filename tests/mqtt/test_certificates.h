#pragma once

#include "child_process.h"

#include <string>

namespace qv::test {

struct TlsFiles {
    std::string caCert;
    std::string serverCert; // for 127.0.0.1 and localhost
    std::string serverKey;
};

// A certificate authority and a server certificate it signed, made with openssl for the test
// run, and a second authority that signed nothing the broker has.
class TestCertificates {
public:
    TestCertificates();
    bool made() const { return made_; }
    const TlsFiles& files() const { return files_; }
    std::string strangerCa() const { return dir_.file("stranger-ca.crt"); }

private:
    TempDir dir_;
    TlsFiles files_;
    bool made_ = false;
};

} // namespace qv::test
