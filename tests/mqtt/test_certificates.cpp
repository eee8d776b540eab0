#include "test_certificates.h"

namespace qv::test {
namespace {

bool MakeCa(const TempDir& dir, const std::string& name) {
    return RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir.file(name + ".key"),
                    "-out", dir.file(name + ".crt"), "-days", "2", "-subj",
                    "/CN=qv2716e test " + name}) == 0;
}

} // namespace

TestCertificates::TestCertificates() {
    dir_.write("server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    made_ =
        MakeCa(dir_, "ca") && MakeCa(dir_, "stranger-ca") &&
        RunTool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", dir_.file("server.key"), "-out", dir_.file("server.csr"),
                 "-subj", "/CN=localhost"}) == 0 &&
        RunTool({"openssl", "x509", "-req", "-in", dir_.file("server.csr"), "-CA",
                 dir_.file("ca.crt"), "-CAkey", dir_.file("ca.key"), "-CAcreateserial", "-out",
                 dir_.file("server.crt"), "-days", "2", "-extfile", dir_.file("server.ext")}) == 0;
    files_ = {dir_.file("ca.crt"), dir_.file("server.crt"), dir_.file("server.key")};
}

} // namespace qv::test
