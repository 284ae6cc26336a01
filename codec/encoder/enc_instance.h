// Making a whole encoder and taking it apart: the context with its buffers, the rate-control
// state and the motion-search control it points to; and remaking the padded reference with the
// search control made from it whenever a setting changes. It lies above the context and the
// modules whose records the context holds.
#pragma once

struct EncContext;

// Makes a complete QCIF encoder (H.263, or MPEG-4 Visual when mpeg4 is set), or null after
// freeing whatever it had made.
EncContext* encCreate(int mpeg4);
void encDestroy(EncContext* context);

// Remakes the padded reference and then the motion-search control, which takes its border and
// window from it. Every change of an option, the format or the header form goes through here.
// 1, or 0 when an allocation fails.
int encReferenceRemake(EncContext* context);

// Remakes the padded reference and the search control when the settings no longer give the
// border and vector form they were made for (a setter changed the header form without
// remaking them). 1, or 0 when an allocation fails. The picture coder calls it before every
// inter picture.
int encReferenceEnsure(EncContext* context);
