// Records of the filter-script store.
#include "filter/scriptinfo.h"

#include <string.h>

#include "foundation/asciitext.h"
#include "foundation/win32.h"

namespace telsor {

// Every number starts at zero except the required version, which starts at
// DEFAULT_REQUIRED_VERSION, and the update time is zero-filled.
CScriptInfo::CScriptInfo()
    : m_dwUpdateNumber(0),
      m_dwVendor(0),
      m_dwFlags(0),
      m_dwCategory(0),
      m_dwRequiredVersion(DEFAULT_REQUIRED_VERSION),
      m_bEnabled(0),
      m_stLastUpdate() {}

// The CSharedObj base is built fresh rather than copied from other; only the record fields come
// across, through Assign.
CScriptInfo::CScriptInfo(const CScriptInfo& other) : CSharedObj() { Assign(other); }

CScriptInfo::~CScriptInfo() {}

CScriptInfo& CScriptInfo::operator=(const CScriptInfo& other) {
  Assign(other);
  return *this;
}

// Copies each field one by one; a field added here also belongs in operator==.
void CScriptInfo::Assign(const CScriptInfo& other) {
  m_strID = other.m_strID;
  m_strName = other.m_strName;
  m_strDescription = other.m_strDescription;
  m_strContributor = other.m_strContributor;
  m_strFifth = other.m_strFifth;
  m_strSixth = other.m_strSixth;
  m_dwUpdateNumber = other.m_dwUpdateNumber;
  m_dwVendor = other.m_dwVendor;
  m_dwFlags = other.m_dwFlags;
  m_dwCategory = other.m_dwCategory;
  m_dwRequiredVersion = other.m_dwRequiredVersion;
  m_bEnabled = other.m_bEnabled;
  m_stLastUpdate = other.m_stLastUpdate;
}

// Equal when every field matches, but the ID and the sixth string ignore case ("ab1" equals "AB1")
// while the other strings must match exactly. The enabled flags compare as truth values, so 1 and
// 2 count as equal, and the last-update times compare byte by byte.
bool CScriptInfo::operator==(const CScriptInfo& other) const {
  return lstrcmpiA(m_strID, other.m_strID) == 0 && lstrcmpA(m_strName, other.m_strName) == 0 &&
         lstrcmpA(m_strDescription, other.m_strDescription) == 0 &&
         lstrcmpA(m_strContributor, other.m_strContributor) == 0 && lstrcmpA(m_strFifth, other.m_strFifth) == 0 &&
         lstrcmpiA(m_strSixth, other.m_strSixth) == 0 && m_dwUpdateNumber == other.m_dwUpdateNumber &&
         m_dwVendor == other.m_dwVendor && m_dwFlags == other.m_dwFlags && m_dwCategory == other.m_dwCategory &&
         m_dwRequiredVersion == other.m_dwRequiredVersion && (m_bEnabled != 0) == (other.m_bEnabled != 0) &&
         memcmp(&m_stLastUpdate, &other.m_stLastUpdate, sizeof m_stLastUpdate) == 0;
}

CArchiveScriptInfo::CArchiveScriptInfo() : m_dwArchiveNumber(0), m_stArchived() {}

CArchiveScriptInfo::~CArchiveScriptInfo() {}

// Both byte blocks are value-initialised to zeros.
CScriptStatsInfo::CScriptStatsInfo()
    : m_dwValue(0), m_abyBlock16(), m_abyBlock8(), m_dwFirst(0), m_dwSecond(0) {}

CScriptStatsInfo::~CScriptStatsInfo() {}

// Orders by user, then by domain, each compared as ASCII without case, so ("alice", "z") sorts
// before ("Bob", "a"), and keys that differ only in case count as the same key.
bool CKeyLSI::operator<(const CKeyLSI& other) const {
  const int user = AsciiCompareNoCase(m_strUser.c_str(), other.m_strUser.c_str());
  if (user != 0) return user < 0;
  return AsciiCompareNoCase(m_strDomain.c_str(), other.m_strDomain.c_str()) < 0;
}

}  // namespace telsor
