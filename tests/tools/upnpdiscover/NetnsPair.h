// Two network namespaces of the test's own joined by a veth pair, with
// addresses on one /24 and a multicast route on each side, so that SSDP
// peers in one namespace and the discovery tool in the other talk only to
// each other. Everything is created with iproute2 and deleted again, with
// the processes still running in it, when the object goes away.
#pragma once

#include <string>
#include <vector>

namespace qrn { namespace tools { namespace test {

class NetnsPair {
public:
    NetnsPair();
    ~NetnsPair();

    // False when the namespaces could not be made (no rights); error() says
    // why.
    bool isUp() const { return m_Up; }
    const std::string& error() const { return m_Error; }

    // argv that runs a command inside namespace A or B.
    std::vector<std::string> inA(const std::vector<std::string>& argv) const { return wrap(m_NameA, argv); }
    std::vector<std::string> inB(const std::vector<std::string>& argv) const { return wrap(m_NameB, argv); }
    // A shell command line run inside namespace A.
    std::string shellInA(const std::string& command) const;

    const std::string& addressA() const { return m_AddressA; }
    const std::string& addressB() const { return m_AddressB; }
    const std::string& vethA() const { return m_VethA; }
    const std::string& vethB() const { return m_VethB; }

private:
    static std::vector<std::string> wrap(const std::string& name, const std::vector<std::string>& argv);
    bool run(const std::string& command);
    void killProcessesIn(const std::string& name);

    bool m_Up;
    std::string m_Error;
    std::string m_NameA, m_NameB, m_VethA, m_VethB, m_AddressA, m_AddressB;
    bool m_MadeA, m_MadeB;
};

}}}
