CREATE TABLE items (id integer PRIMARY KEY, a integer, b integer, c text);
CREATE INDEX items_ab ON items (a);
CREATE INDEX items_partial ON items (b) WHERE b > 0;
CREATE INDEX items_method ON items (c);
CREATE INDEX items_unique ON items (a, b);
