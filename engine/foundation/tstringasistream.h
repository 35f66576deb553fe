// CTstringAsIStream: an IStream over a private copy of a TSTRING.
//
//   CStreamPtr s;
//   HRESULT hr = CTstringAsIStream::CreateStreamOnTSTRING("abcdef", s.Out());
//   if (hr == S_OK) hr = StreamSeekTo(s, 4);
//   if (hr == S_OK) hr = s->Write("XY", 2, nullptr);   // the text is now "abcdXY"
//   if (hr == S_OK) hr = StreamSeekTo(s, 2);
//   if (hr == S_OK) hr = s->Write("Z", 1, nullptr);    // a write cuts off what lay beyond
//   if (hr == S_OK) hr = StreamSeekTo(s, 0);
//   if (FAILED(hr)) return hr;
//   char text[8];
//   ULONG got = 0;
//   hr = s->Read(text, sizeof text, &got);             // == S_FALSE, got == 3
//   std::string now(text, got);                        // == "abZ"
//
// The caller's string never changes (copy-on-write). Positions are 64-bit and
// may lie past the end; a write there leaves a zero-filled gap. The text never
// grows past the largest TSTRING (INT_MAX bytes): such a Write or SetSize
// returns E_OUTOFMEMORY and changes nothing. Ownership and threads: see
// istreamimpl.h.
#ifndef TELSOR_FOUNDATION_TSTRINGASISTREAM_H
#define TELSOR_FOUNDATION_TSTRINGASISTREAM_H

#include "foundation/istreamimpl.h"
#include "foundation/tstring.h"

namespace telsor {

class CTstringAsIStream : public CIStreamImpl {
 public:
  // 0 with *out holding one reference; E_POINTER for a null out;
  // E_OUTOFMEMORY without memory.
  [[nodiscard]] static HRESULT CreateStreamOnTSTRING(const TSTRING& text, IStream** out);

  // Up to count bytes from the position: 0 when all came, 1 when fewer (also
  // for a null buffer or a position at or past the end).
  [[nodiscard]] HRESULT Read(void* buffer, ULONG count, ULONG* done) override;
  // Puts count bytes at the position and cuts the text after them (a source
  // inside the text itself is allowed). 0, or E_OUTOFMEMORY / E_POINTER with
  // *done 0 and nothing changed.
  [[nodiscard]] HRESULT Write(const void* buffer, ULONG count, ULONG* done) override;
  // Always 0: origin 1 and 2 clamp at 0, origin 0 takes the low 32 bits.
  [[nodiscard]] HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  // The length becomes size (added bytes zero); the position does not move.
  [[nodiscard]] HRESULT SetSize(ULARGE_INTEGER size) override;
  // Onto another stream: one Write of the bytes at the position. Onto this
  // stream itself: the bytes are doubled in place (ab, count 2 -> abab).
  [[nodiscard]] HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                               ULARGE_INTEGER* written) override;

  ~CTstringAsIStream() override;

 private:
  CTstringAsIStream() : m_nPos(0), m_nCapacity(0) {}
  // Unshared room for count characters, grown geometrically; throws the
  // engine's memory exception.
  char* Room(int count);
  // Bytes readable at the position (0 when it is at or past the end).
  ULONG Available(ULONGLONG count) const;

  TSTRING m_strData;
  ULONGLONG m_nPos;
  int m_nCapacity;  // capacity known to be held privately; 0 until the first write
};

}  // namespace telsor

#endif  // TELSOR_FOUNDATION_TSTRINGASISTREAM_H
