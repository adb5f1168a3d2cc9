/*
 * Reads a class list into Students and runs a roll-call over them. One CKesListen on ECHO_PORT
 * hears the echoes, while one CKesSend sends each silent student a question without waiting.
 * OnEcho runs on the listener's thread, notes answer times under m_lock and sets m_allAnswered
 * once every student has answered, which AskSilent and AwaitAnswers wait on. Start must succeed
 * before questions go out, and every time comes from m_clock, in milliseconds.
 */
#include "rollcall.h"

#include <fstream>
#include <sstream>

namespace tool {

namespace {

bool IsUnicast(DWORD addr)
{
    DWORD host = ntohl(addr);
    return addr != 0 && addr != INADDR_BROADCAST && (host >> 28) != 0xE;  // 224.0.0.0/4 is multicast
}

}  // namespace

bool ReadClassList(const std::string &path, std::vector<Student> *students, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the class list '" + path + "'";
        return false;
    }
    std::map<DWORD, int> lineOf;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = path + ":" + std::to_string(number) + ": ";
        // Everything from the first '#' is dropped before the fields are split, so a comment may
        // follow the three fields.
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string name, address, hardware, extra;
        if (!(fields >> name))
            continue;  // blank, or a comment
        Student student = {name, 0, {}};
        std::string why;
        // Fewer than three fields, or a fourth, rejects the line.
        if (!(fields >> address >> hardware) || (fields >> extra)) {
            *error = where + "expected NAME ADDRESS MAC";
            return false;
        }
        if (!ParseIPv4(address, &student.addr, &why) || !ParseHardwareAddress(hardware, student.hardware, &why)) {
            *error = where + why;
            return false;
        }
        if (!IsUnicast(student.addr)) {
            *error = where + address + " is not the address of one machine";
            return false;
        }
        // lineOf keeps each address's line so that the error names the earlier one.
        if (lineOf.count(student.addr) != 0) {
            *error = where + address + " is on line " + std::to_string(lineOf[student.addr]) +
                     " already (echoes are told apart by their address)";
            return false;
        }
        lineOf[student.addr] = number;
        students->push_back(student);
    }
    if (students->empty()) {
        *error = "the class list '" + path + "' names no machine";
        return false;
    }
    return true;
}

RollCall::RollCall(const std::vector<Student> &students)
    : m_students(students), m_askedAt(students.size(), -1), m_questions(students.size(), 0),
      m_answeredAt(students.size(), -1), m_answeredAfter(students.size(), 0)
{
    // OnEcho finds a student from the sender's address alone; ReadClassList keeps the addresses
    // unique.
    for (size_t i = 0; i < students.size(); ++i)
        m_byAddress[students[i].addr] = i;
}

RollCall::~RollCall()
{
    m_echoes.Release();
    m_sender.Release();
}

bool RollCall::Start()
{
    tagParamListen listen;
    listen.nPort = ECHO_PORT;
    listen.pfnReceive = OnEcho;
    listen.pUserData = this;
    tagParamSend send;
    if (!m_echoes.InitInstance(&listen))
        return false;
    // If the sender fails, the listener that started is released again.
    if (!m_sender.InitInstance(&send)) {
        m_echoes.Release();
        return false;
    }
    return true;
}

void RollCall::AskSilent(int port, DWORD timeoutMs)
{
    // Silent is taken once, so a student that answers during this loop is still asked in this
    // round.
    for (size_t i : Silent()) {
        std::string question = "roll-call: " + m_students[i].name + "?";
        m_lock.Enter();
        m_askedAt[i] = Now();  // before it goes, so that no answer can come first
        ++m_questions[i];
        m_lock.Leave();
        m_sender.Send(const_cast<char *>(question.data()), static_cast<DWORD>(question.size()), m_students[i].addr, port);
    }
    AwaitAnswers(timeoutMs);
}

void RollCall::AwaitAnswers(DWORD timeoutMs)
{
    double until = Now() + timeoutMs;
    for (double left = timeoutMs; CountAnswered() < m_students.size() && left > 0; left = until - Now())
        m_allAnswered.Wait(static_cast<DWORD>(left) + 1);
}

void __cdecl RollCall::OnEcho(void *, int, void *pUserData, unsigned long dwAddr, int)
{
    RollCall *call = static_cast<RollCall *>(pUserData);
    auto student = call->m_byAddress.find(dwAddr);
    // Datagrams from addresses not on the list are ignored.
    if (student == call->m_byAddress.end())
        return;
    size_t i = student->second;
    call->m_lock.Enter();
    // Only the first echo after a question counts: one before any question (m_askedAt -1) is
    // ignored, and later echoes leave m_answeredAt as it is.
    if (call->m_askedAt[i] >= 0 && call->m_answeredAt[i] < 0) {
        call->m_answeredAt[i] = call->Now();
        call->m_answeredAfter[i] = call->m_questions[i];
    }
    call->m_lock.Leave();
    // Counted after leaving the lock; CountAnswered takes it once per student.
    if (call->CountAnswered() == call->m_students.size())
        call->m_allAnswered.Set();
}

size_t RollCall::CountAnswered() const
{
    size_t n = 0;
    for (size_t i = 0; i < m_students.size(); ++i)
        n += Answered(i) ? 1 : 0;
    return n;
}

bool RollCall::Answered(size_t i) const
{
    return AnsweredAt(i) >= 0;
}

bool RollCall::AnsweredFirstQuestion(size_t i) const
{
    m_lock.Enter();
    // A student asked twice that answers after the second question has m_answeredAfter 2, and so
    // false here.
    bool first = m_answeredAt[i] >= 0 && m_answeredAfter[i] == 1;
    m_lock.Leave();
    return first;
}

double RollCall::AnsweredAt(size_t i) const
{
    m_lock.Enter();
    double at = m_answeredAt[i];
    m_lock.Leave();
    return at;
}

double RollCall::RoundTrip(size_t i) const
{
    m_lock.Enter();
    // Holds only once student i has answered, since m_answeredAt is -1 until then; it runs from
    // the latest question, so after a second round it is the time from the repeat.
    double took = m_answeredAt[i] - m_askedAt[i];
    m_lock.Leave();
    return took;
}

std::vector<size_t> RollCall::Silent() const
{
    std::vector<size_t> silent;
    for (size_t i = 0; i < m_students.size(); ++i)
        if (!Answered(i))
            silent.push_back(i);
    return silent;
}

}  // namespace tool
