#pragma once
// HL7 message text for import tests and the import benchmark, laid out as the
// summit-rehab sample definition reads it (segments in definition order).

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace importmsg {

// One segment from its fields: fields[0] is the segment ID, fields[n] field n.
inline QString Segment(const QStringList &fields)
{
    return fields.join(QLatin1Char('|'));
}

// A segment with the given fields set (1-based), the others empty.
inline QString Seg(const QString &id, std::initializer_list<std::pair<int, QString>> values)
{
    int last = 0;
    for (const auto &v : values)
        last = std::max(last, v.first);
    QStringList fields(last + 1);
    fields[0] = id;
    for (const auto &v : values)
        fields[v.first] = v.second;
    return Segment(fields);
}

inline QString Msh(const QString &controlId, const QString &type = QStringLiteral("DFT^P03"))
{
    return QStringLiteral("MSH|^~\\&|SUMMITEHR|SUMMIT REHAB|TEVIX|PRACTICE|20240105120000||") + type
           + QStringLiteral("|") + controlId + QStringLiteral("|P|2.5");
}

inline QString Evn()
{
    return QStringLiteral("EVN|P03|20240105120000");
}

struct Person {
    QString id;
    QString last;
    QString first;
    QString middle;
    QString birth; // yyyymmdd
    QString area;
    QString phone;
};

// The patient most tests import: A-77, smith john.
inline Person Smith(const QString &birth = QString())
{
    return {QStringLiteral("A-77"), QStringLiteral("smith"), QStringLiteral("john"), QString(), birth, QString(), QString()};
}

inline QString Pid(const Person &p)
{
    return Seg(QStringLiteral("PID"),
               {{1, QStringLiteral("1")},
                {3, p.id},
                {5, p.last + QStringLiteral("^") + p.first + QStringLiteral("^") + p.middle},
                {7, p.birth},
                {8, QStringLiteral("M")},
                {11, QStringLiteral("12 main st^^springfield^IL^62701^USA")},
                {13, QStringLiteral("^^^^^") + p.area + QStringLiteral("^") + p.phone},
                {16, QStringLiteral("M")}});
}

inline QString Pv1()
{
    return QStringLiteral("PV1|1|O");
}

// FT1 with procedure code, date (yyyymmdd), quantity and diagnoses (repetitions joined by ~).
inline QString Ft1(const QString &code, const QString &date, const QString &quantity = QString(),
                   const QString &diagnoses = QString(), const QString &modifiers = QString())
{
    return Seg(QStringLiteral("FT1"), {{1, QStringLiteral("1")},
                                       {4, date},
                                       {6, QStringLiteral("CG")},
                                       {10, quantity},
                                       {19, diagnoses},
                                       {25, code},
                                       {26, modifiers}});
}

inline QString Pr1(const QString &code, const QString &date, const QString &units = QString(),
                   const QString &quantity = QString(), const QString &pointer = QString(),
                   const QString &modifiers = QString())
{
    return Seg(QStringLiteral("PR1"), {{1, QStringLiteral("1")},
                                       {3, QStringLiteral("CPT^") + code},
                                       {5, date},
                                       {7, units},
                                       {10, quantity},
                                       {15, pointer},
                                       {16, modifiers}});
}

inline QString Dg1(const QString &code)
{
    return Seg(QStringLiteral("DG1"), {{1, QStringLiteral("1")}, {3, code}});
}

inline QString Acc(const QString &date, const QString &cause)
{
    return Seg(QStringLiteral("ACC"), {{1, date}, {2, cause}});
}

// Segments joined into one file, each ended by CR.
inline QByteArray File(const QStringList &segments)
{
    QByteArray out;
    for (const QString &s : segments) {
        out += s.toLatin1();
        out += '\r';
    }
    return out;
}

} // namespace importmsg
