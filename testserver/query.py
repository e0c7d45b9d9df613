"""Query semantics: value equality, equality filters and field selectors.

Only what the brindle client needs is supported: a filter is a set of
field == value conditions (dotted paths and array membership work as in
MongoDB, null also matches a missing field), and a field selector includes or
excludes top-level fields. Anything else is refused with QueryError, which the
caller turns into a QueryFailure reply or an ok: 0 command answer.
"""

import datetime
import decimal

from bson.binary import Binary
from bson.code import Code
from bson.decimal128 import Decimal128
from bson.max_key import MaxKey
from bson.min_key import MinKey
from bson.objectid import ObjectId
from bson.regex import Regex
from bson.timestamp import Timestamp

from wire import document_of, elements

# The error code MongoDB uses when it cannot make sense of a query.
BAD_QUERY = 17287


class QueryError(Exception):
    def __init__(self, message, code=BAD_QUERY):
        super().__init__(message)
        self.message = message
        self.code = code


def value_key(value):
    """A hashable key under which equal BSON values are equal.

    Numbers compare by value whatever their BSON type (1 == 1.0 == Int64(1)),
    booleans are not numbers, documents compare field by field in order.
    """
    if isinstance(value, bool):
        return ('bool', value)
    if isinstance(value, (int, float)):  # Int64 is an int
        if value != value:
            return ('nan',)
        return ('num', value)
    if isinstance(value, Decimal128):
        number = value.to_decimal()
        return ('num', number) if number.is_finite() else ('decimal', str(number))
    if isinstance(value, str):
        return ('str', value)
    if isinstance(value, dict):
        return ('doc', tuple((k, value_key(v)) for k, v in value.items()))
    if isinstance(value, list):
        return ('array', tuple(value_key(v) for v in value))
    if value is None:
        return ('null',)
    if isinstance(value, ObjectId):
        return ('oid', value.binary)
    if isinstance(value, Binary):
        return ('bin', value.subtype, bytes(value))
    if isinstance(value, bytes):
        return ('bin', 0, value)
    if isinstance(value, datetime.datetime):
        return ('date', value)
    if isinstance(value, Timestamp):
        return ('timestamp', value.time, value.inc)
    if isinstance(value, Regex):
        return ('regex', value.pattern, value.flags)
    if isinstance(value, Code):
        return ('code', str(value), None if value.scope is None else value_key(value.scope))
    if isinstance(value, MinKey):
        return ('minkey',)
    if isinstance(value, MaxKey):
        return ('maxkey',)
    return ('other', type(value).__name__, repr(value))


def shell_repr(value):
    """Renders a value the way MongoDB prints it in a duplicate-key message."""
    if isinstance(value, bool):
        return 'true' if value else 'false'
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (int, decimal.Decimal)):
        return str(value)
    if isinstance(value, str):
        return '"%s"' % value
    if isinstance(value, ObjectId):
        return "ObjectId('%s')" % value
    if value is None:
        return 'null'
    if isinstance(value, dict):
        return '{ %s }' % ', '.join('%s: %s' % (k, shell_repr(v)) for k, v in value.items())
    if isinstance(value, list):
        return '[ %s ]' % ', '.join(shell_repr(v) for v in value)
    return str(value)


# ---- filters -------------------------------------------------------------

def compile_filter(query):
    """Checks that query is an equality filter; returns [(path parts, value)]."""
    conditions = []
    for field, value in query.items():
        if field.startswith('$'):
            raise QueryError('unsupported query operator: %s' % field)
        if isinstance(value, dict) and value and next(iter(value)).startswith('$'):
            raise QueryError('unsupported query operator: %s (this server matches equality only)'
                             % next(iter(value)))
        if isinstance(value, Regex) or hasattr(value, 'pattern'):
            raise QueryError('unsupported query: regular expression on %s' % field)
        conditions.append((field.split('.'), value))
    return conditions


def _lookup(value, parts):
    """Yields every value found at a dotted path, descending into arrays."""
    if not parts:
        yield value
        return
    head, rest = parts[0], parts[1:]
    if isinstance(value, dict):
        if head in value:
            yield from _lookup(value[head], rest)
    elif isinstance(value, list):
        if head.isdigit() and int(head) < len(value):
            yield from _lookup(value[int(head)], rest)
        for element in value:
            if isinstance(element, dict):
                yield from _lookup(element, parts)


def matches(conditions, doc):
    for parts, want in conditions:
        key = value_key(want)
        found = list(_lookup(doc, parts))
        if not found and want is None:
            continue
        if not any(value_key(v) == key
                   or (isinstance(v, list) and any(value_key(e) == key for e in v))
                   for v in found):
            return False
    return True


# ---- field selectors -----------------------------------------------------

class Projection:
    """An inclusion or exclusion field selector over top-level fields."""

    def __init__(self, fields):
        self.include_id = True
        self.included = set()
        self.excluded = set()
        for field, value in fields.items():
            if field.startswith('$') or '.' in field or isinstance(value, dict):
                raise QueryError('unsupported field selector: %s' % field, 2)
            keep = bool(value) if isinstance(value, (bool, int, float)) else True
            if field == '_id':
                self.include_id = keep
            elif keep:
                self.included.add(field)
            else:
                self.excluded.add(field)
        if self.included and self.excluded:
            raise QueryError('Projection cannot have a mix of inclusion and exclusion.', 2)

    def _keeps(self, field):
        if field == '_id':
            return self.include_id
        if self.included:
            return field in self.included
        return field not in self.excluded

    def apply(self, raw):
        """Returns the raw bytes of the selected fields of a stored document."""
        # Cut and joined as bytes, so the fields kept are the bytes stored.
        return document_of([element for key, element in elements(raw) if self._keeps(key)])


def compile_projection(fields):
    return Projection(fields) if fields else None
