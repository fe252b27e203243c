CREATE TABLE people (id integer PRIMARY KEY, surname text, given text, born date, code varchar(20));
CREATE INDEX people_born_desc ON people (born DESC NULLS LAST, surname NULLS FIRST);
CREATE INDEX people_code_pattern ON people (code varchar_pattern_ops);
CREATE INDEX people_surname_c ON people (surname COLLATE "C");
CREATE UNIQUE INDEX people_code_include ON people (code) INCLUDE (surname, given);
